#include "agent/apiproxy/router.h"


#include <algorithm>
#include <set>

#include "agent/apiproxy/agent_key.h"
#include "agent/apiproxy/request_admission.h"
#include "agent/apiproxy/request_model.h"
#include "agent/apiproxy/upstream.h"
#include "agent/modelcatalog/modelcatalog.h"
#include "common/crypto.h"
#include "common/gofmt.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/tcp.h"
#include "platform/thread.h"

namespace orvane::apiproxy {
namespace {

constexpr std::size_t kMaxRequestBody = 64u << 20;
constexpr auto kReadHeaderTimeout = std::chrono::seconds(10);
// A kept-alive agent connection that sends nothing for this long is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kShutdownGrace = std::chrono::seconds(3);

using Steady = std::chrono::steady_clock;

bool isListingPath(std::string_view path) { return path == "/v1/models" || path == "/models" || path == "/v1beta/models"; }

void writeListing(net::ResponseWriter& writer, const std::vector<const Provider*>& providers, std::string_view path) {
  std::set<std::string> ids;
  for (const Provider* provider : providers) ids.insert(provider->models.begin(), provider->models.end());
  json::Value doc = json::Value::object();
  json::Value items = json::Value::array();
  if (path == "/v1beta/models") {
    for (const auto& id : ids) items.push_back(json::Value{{"displayName", id}, {"name", "models/" + id}});
    doc["models"] = std::move(items);
  } else {
    for (const auto& id : ids) {
      items.push_back(json::Value{{"display_name", id}, {"id", id}, {"object", "model"}, {"type", "model"}});
    }
    doc["data"] = std::move(items);
    doc["has_more"] = false;
    doc["object"] = "list";
  }
  writer.header().set("Content-Type", "application/json");
  writer.writeHeader(200);
  writer.write(json::marshal(doc) + "\n");
}

Result<modelcatalog::Resolution> mapAgentModel(const std::vector<const Provider*>& providers,
                                               std::string_view requested, std::string& mappingRule) {
  mappingRule.clear();
  if (requested.empty()) return fail("no model requested");
  modelcatalog::Type category;
  category.enabled = true;
  std::set<std::string_view> models;
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> rules;
  for (const Provider* provider : providers) {
    for (const auto& id : provider->models) {
      if (models.insert(id).second) category.models.push_back({id, {}, true, 0, {}});
    }
    for (const auto& m : provider->mappings) {
      if (!rules.insert({m.id, m.kind, m.source}).second) continue;
      category.mappings.push_back({m.kind, m.matchType, m.id, m.source, m.target, {}, m.priority, true});
    }
  }
  return category.resolve(requested, &mappingRule);
}

// Sends one attempt upstream; the answer's status and headers have arrived
// when it returns.
Result<std::unique_ptr<net::ClientResponse>> forward(net::HttpClient& client, net::ServerRequest& request,
                                                     std::string_view routedPath,
                                                std::string_view rawQuery, std::string_view body,
                                                std::chrono::milliseconds timeout, const Provider& provider) {
  auto upstream = buildUpstreamRequest(provider, request.method(), routedPath, rawQuery, request.headers());
  if (!upstream) return fail(upstream.error());
  net::ClientRequest outgoing;
  outgoing.method = std::move(upstream->method);
  outgoing.url = upstream->url();
  outgoing.headers = std::move(upstream->headers);
  outgoing.body = body;
  outgoing.timeout = timeout;
  outgoing.cancelFd = request.clientFd();
  // The provider's address is the user's: it may be plain http.
  outgoing.userChosenAddress = true;
  return client.send(outgoing);
}

// Passes an upstream answer to the agent; event streams are flushed per
// chunk. An answer cut upstream stays visibly cut for the agent.
void copyResponse(net::ResponseWriter& writer, net::ClientResponse& answer) {
  for (const net::HeaderField& field : answer.headers().fields()) {
    if (shouldCopyResponseHeader(field.name)) writer.header().add(field.name, field.value);
  }
  writer.writeHeader(answer.status());
  const bool eventStream = answer.headers().get("Content-Type").find("text/event-stream") != std::string_view::npos;
  if (eventStream && !writer.flush()) return;
  std::string chunk;
  for (;;) {
    chunk.clear();
    auto more = answer.read(chunk);
    if (!more) {
      writer.abort();
      return;
    }
    if (!chunk.empty()) {
      if (!writer.write(chunk)) return;
      if (eventStream && !writer.flush()) return;
    }
    if (!*more) return;
  }
}

}  // namespace

struct Runtime::Snapshot {
  Config config;
  std::vector<Provider> enabled;
  std::vector<const Provider*> enabledRefs;

  explicit Snapshot(Config c) : config(std::move(c)), enabled(enabledProviders(config.providers)) {
    for (const Provider& p : enabled) enabledRefs.push_back(&p);
  }
};

std::optional<std::string_view> headerValue(const net::Headers& headers, std::string_view name) {
  if (!headers.has(name)) return std::nullopt;
  return headers.get(name);
}

AdmissionHeaders admissionHeaders(const net::Headers& headers) {
  return {headerValue(headers, "Host"), headerValue(headers, "Origin"), headerValue(headers, "Sec-Fetch-Site")};
}

void writeText(net::ResponseWriter& writer, int status, std::string_view message) {
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.writeHeader(status);
  writer.write(message);
}

Result<std::unique_ptr<Runtime>> Runtime::create(std::optional<log::StructuredLogger> logger, Config config,
                                              RuntimeOptions options) {
  if (config.listenAddress.empty()) config.listenAddress = std::string(kDefaultListenAddress);
  if (auto valid = config.validate(); !valid) return fail(valid.error());
  ClockFn clock = options.clock ? std::move(options.clock) : ClockFn([] { return Steady::now(); });
  return std::unique_ptr<Runtime>(
      new Runtime(logger ? std::move(*logger) : log::StructuredLogger::processLogger(), std::move(config), clock,
                  std::move(options.agentKey)));
}

Runtime::Runtime(log::StructuredLogger logger, Config config, ClockFn clock, std::string agentKey)
    : logger_(std::move(logger)),
      clientTimeout_(config.timeout()),
      agentKey_(std::move(agentKey)),
      health_(std::move(clock)) {
  snapshot_.store(std::make_shared<const Snapshot>(std::move(config)));
}

Runtime::~Runtime() { (void)close(Steady::now()); }

std::shared_ptr<const Runtime::Snapshot> Runtime::snapshot() const { return snapshot_.load(); }

std::shared_ptr<const Config> Runtime::config() const {
  auto snap = snapshot();
  return std::shared_ptr<const Config>(snap, &snap->config);
}

Status Runtime::reload(Config next) {
  const auto current = snapshot();
  if (next.listenAddress.empty()) next.listenAddress = current->config.listenAddress;
  if (auto valid = next.validate(); !valid) return fail(valid.error());
  // A provider keeps its health records only when it still reaches the same
  // upstream with the same key and protocol; of repeated ids the later counts.
  std::map<std::string_view, const Provider*> before;
  std::map<std::string_view, const Provider*> after;
  for (const Provider& p : current->config.providers) before[p.id] = &p;
  for (const Provider& p : next.providers) after[p.id] = &p;
  health_.retain([&](std::string_view id) {
    const auto a = before.find(id);
    const auto b = after.find(id);
    if (a == before.end() || b == after.end()) return false;
    return a->second->baseUrl == b->second->baseUrl && a->second->apiKey == b->second->apiKey &&
           a->second->protocol == b->second->protocol;
  });
  snapshot_.store(std::make_shared<const Snapshot>(std::move(next)));
  return {};
}

Result<std::string> Runtime::start(const Context& ctx) {
  const auto snap = snapshot();
  auto hostPort = platform::splitHostPort(snap->config.listenAddress);
  if (!hostPort) return fail(errorf("listen local API proxy: %w", hostPort.error()));
  auto server = std::make_unique<net::HttpServer>(
      [this](net::ServerRequest& request, net::ResponseWriter& writer) { serveHttp(request, writer); }, kReadHeaderTimeout,
      kIdleTimeout, clientTimeout_);
  auto bound = server->listen(hostPort->host, hostPort->port);
  if (!bound) return fail(errorf("listen local API proxy: %w", bound.error()));
  {
    std::lock_guard lock(mu_);
    server_ = std::move(server);
    serving_ = true;
  }
  // Set before the first connection is served; only read afterwards.
  ownPort_ = platform::splitHostPort(*bound).value_or(platform::HostPort{}).port;
  server_->serve([this](std::optional<Error> error) {
    std::lock_guard lock(mu_);
    ended_ = true;
    serveError_ = std::move(error);
    cv_.notify_all();
  });
  contextHandle_ = ctx.onDone([this] {
    std::lock_guard lock(mu_);
    contextDone_ = true;
    cv_.notify_all();
  });
  watcherThread_ = std::thread([this] {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return contextDone_ || stopWatcher_; });
    if (stopWatcher_) return;
    lock.unlock();
    (void)server_->shutdown(Steady::now() + kShutdownGrace);
  });
  const auto period = probePeriod(snap->config);
  healthThread_ = platform::startThread("apiproxy-health", [this, period] { healthLoop(period); });
  logger_.debug("local API proxy listening", {{"address", *bound}});
  return "http://" + *bound;
}

Status Runtime::wait() {
  std::unique_lock lock(mu_);
  if (!serving_ || waited_) return {};
  cv_.wait(lock, [&] { return ended_; });
  waited_ = true;
  if (serveError_) return fail(*serveError_);
  return {};
}

Status Runtime::close(const Context& ctx) {
  return close(ctx.deadline().value_or(Steady::now() + std::chrono::hours(24 * 365)));
}

Status Runtime::close(Steady::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    if (!server_) return {};
    stopHealth_ = true;
    stopWatcher_ = true;
    cv_.notify_all();
  }
  stopped_.cancel();
  if (contextHandle_) contextHandle_->release();
  auto status = server_->shutdown(deadline);
  if (watcherThread_.joinable()) watcherThread_.join();
  if (healthThread_.joinable()) healthThread_.join();
  return status;
}

void Runtime::healthLoop(std::chrono::milliseconds period) {
  auto next = Steady::now() + period;
  std::unique_lock lock(mu_);
  while (!stopHealth_) {
    if (cv_.wait_until(lock, next, [&] { return stopHealth_; })) break;
    lock.unlock();
    recoverProviders();
    lock.lock();
    const auto now = Steady::now();
    next += period;
    if (next < now) next = now;
  }
}

bool Runtime::modelAvailable(std::string_view providerID, std::string_view model, std::string_view protocol) const {
  return health_.eligible(healthKey(providerID, model, protocol));
}

void Runtime::recoverProviders() {
  const auto snap = snapshot();
  for (const Provider& provider : snap->enabled) {
    for (const std::string& key : health_.keysOf(provider.id)) {
      if (!health_.needsProbe(key)) continue;
      const auto first = key.find('\0');
      const auto second = key.find('\0', first + 1);
      if (second == std::string::npos || key.find('\0', second + 1) != std::string::npos) continue;
      Provider target = provider;
      target.model = key.substr(first + 1, second - first - 1);
      target.protocol = key.substr(second + 1);
      auto probe = buildProbeRequest(target);
      if (!probe) {
        health_.probeFailure(key);
        continue;
      }
      net::ClientRequest request;
      request.method = probe->request.method;
      request.url = probe->request.url();
      request.headers = std::move(probe->request.headers);
      request.body = probe->body;
      request.timeout = std::min(probe->timeout, clientTimeout_);
      request.ctx = stopped_;
      request.userChosenAddress = true;
      bool ok = false;
      if (auto answer = client_.send(request)) {
        std::size_t seen = 0;
        std::string chunk;
        Result<bool> more = true;
        while (seen <= kProbeBodyLimit) {
          chunk.clear();
          more = (*answer)->read(chunk);
          if (!more || !*more) break;
          seen += chunk.size();
        }
        ok = more.has_value() && probeStatusOK(provider.probe, (*answer)->status());
      }
      if (ok) health_.probeSuccess(key);
      else health_.probeFailure(key);
    }
  }
}

void Runtime::serveHttp(net::ServerRequest& request, net::ResponseWriter& writer) {
  const auto snap = snapshot();
  const Config& config = snap->config;
  // Before anything else, a browser's preflight included: a web page gets
  // nothing from here.
  if (auto refusal = admitRequest(admissionHeaders(request.headers()), ownPort_)) {
    writer.header().set("Content-Type", "application/json");
    writer.writeHeader(refusal->status);
    writer.write(refusal->body);
    return;
  }
  if (request.method() == "OPTIONS") {
    writer.writeHeader(204);
    return;
  }
  if (!config.authToken.empty()) {
    const auto& headers = request.headers();
    if (!headers.has("x-orvane-proxy-token") ||
        !crypto::constantTimeEqual(headers.get("x-orvane-proxy-token"), config.authToken)) {
      writeText(writer, 401, "local API proxy token is missing or invalid");
      return;
    }
  }
  // The agent's key, like its credential headers, stays here.
  std::string rawQuery = request.rawQuery();
  if (!agentKey_.empty() && isAgentPath(request.rawPath())) {
    if (!presentsAgentKey(request, agentKey_)) return writeText(writer, 401, "Agent API key is missing or invalid");
    rawQuery = withoutKeyParameter(rawQuery);
  }
  std::string body;
  switch (request.readBody(kMaxRequestBody, body)) {
    case net::ServerRequest::BodyStatus::ok:
      break;
    case net::ServerRequest::BodyStatus::tooLarge:
      return writeText(writer, 413, "request body is too large");
    case net::ServerRequest::BodyStatus::failed:
      return writeText(writer, 400, "request body could not be read");
  }

  // The agent path; the rest is the routed path, kept escaped so that what
  // the agent escaped reaches the upstream escaped exactly once.
  std::string agentID;
  std::string routedPath = request.rawPath();
  {
    std::string_view rest = request.rawPath();
    if (rest.starts_with('/')) rest.remove_prefix(1);
    const auto firstSlash = rest.find('/');
    if (firstSlash != std::string_view::npos && rest.substr(0, firstSlash) == "agents") {
      const std::string_view afterFirst = rest.substr(firstSlash + 1);
      const auto secondSlash = afterFirst.find('/');
      const std::string_view idSegment = afterFirst.substr(0, secondSlash);
      std::string decoded;
      if (!net::pathUnescape(idSegment, decoded)) decoded = std::string(idSegment);
      agentID = std::string(unicode::trimSpace(decoded));
      if (agentID.empty()) return writeText(writer, 400, "agent id is required");
      routedPath = secondSlash == std::string_view::npos ? "/" : "/" + std::string(afterFirst.substr(secondSlash + 1));
    }
  }
  // The upstream would resolve them, with this agent's provider key, to a
  // path the agent never asked to reach.
  if (hasDotSegment(routedPath)) return writeText(writer, 400, "API path must not contain dot segments");
  if (agentID.empty() && config.requireAgentPath) {
    return writeText(writer, 400, "Agent-specific API address required; apply the Agent configuration again");
  }
  std::string requested = requestModel(body);
  if (requested.empty()) requested = requestModelFromPath(routedPath);

  std::string target = requested;
  std::string mappingRule;
  std::vector<const Provider*> agentProviders;
  const std::vector<const Provider*>* providers = &snap->enabledRefs;
  if (!agentID.empty()) {
    for (const Provider* p : snap->enabledRefs) {
      if (p->agentId == agentID) agentProviders.push_back(p);
    }
    if (agentProviders.empty()) return writeText(writer, 503, "no applied API route is configured for this Agent");
    if (request.method() == "GET" && isListingPath(routedPath)) return writeListing(writer, agentProviders, routedPath);
    auto mapped = mapAgentModel(agentProviders, requested, mappingRule);
    if (!mapped) {
      return writeText(writer, 422, "requested model is not available in this Agent's applied model category");
    }
    target = std::move(mapped->model);
    if (target != requested) {
      auto rewritten = replaceRequestModel(body, target);
      if (!rewritten) return writeText(writer, 400, "request model could not be mapped");
      body = std::move(*rewritten);
      routedPath = replaceRequestModelPath(routedPath, target);
    }
    providers = &agentProviders;
  }

  auto candidates = matchingProviders(*providers, target);
  if (candidates.empty()) return writeText(writer, 503, "no enabled API provider is configured");
  const std::string_view protocol = requestProtocol(routedPath);
  if (!protocol.empty()) {
    std::erase_if(candidates, [&](const Provider* p) {
      return !p->modelType.empty() && !p->protocol.empty() && p->protocol != protocol;
    });
  }

  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  for (const Provider* p : candidates) {
    keys.push_back(healthKey(p->id, target, protocol));
    health_.used(keys.back());
  }
  const auto timeout = config.timeout();
  std::unique_ptr<net::ClientResponse> held;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Provider& candidate = *candidates[i];
    if (!health_.eligible(keys[i])) continue;
    if (request.clientGone()) return;
    const auto started = Steady::now();
    auto answer = forward(client_, request, routedPath, rawQuery, body, timeout, candidate);
    if (logger_.enabled(log::Level::debug)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started);
      logger_.debug("Agent API route", {{"agentId", agentID},
                                        {"modelType", candidate.modelType},
                                        {"sourceModel", requested},
                                        {"targetModel", target},
                                        {"mappingRule", mappingRule},
                                        {"group", candidate.name},
                                        {"providerId", candidate.id},
                                        {"status", answer ? (*answer)->status() : 0},
                                        {"durationMs", static_cast<std::int64_t>(elapsed.count())},
                                        {"transportFailed", !answer.has_value()}});
    }
    const int status = answer ? (*answer)->status() : 0;
    if (answer && status >= 200 && status <= 299) {
      health_.success(keys[i]);
      held.reset();
      copyResponse(writer, **answer);
      return;
    }
    if (request.clientGone()) return;
    if (!answer || status == 401 || status == 403 || status == 408 || status == 429 || status >= 500) {
      health_.failure(keys[i]);
    }
    if (!answer) continue;
    if (retryable(status)) {
      held = std::move(*answer);
      continue;
    }
    held.reset();
    copyResponse(writer, **answer);
    return;
  }
  if (held) return copyResponse(writer, *held);
  writeText(writer, 502, "all configured API providers are unavailable");
}

}  // namespace orvane::apiproxy
