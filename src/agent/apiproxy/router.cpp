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

// Whether an upstream answer is an event stream, flushed per piece.
bool isEventStream(const net::Headers& headers) {
  return headers.get("Content-Type").find("text/event-stream") != std::string_view::npos;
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
  net::EventServer::Settings settings;
  settings.readHeaderTimeout = kReadHeaderTimeout;
  settings.idleTimeout = kIdleTimeout;
  settings.writeTimeout = clientTimeout_;
  auto server = std::make_unique<net::EventServer>(
      [this](const std::shared_ptr<net::ServerExchange>& exchange) { handle(exchange); }, settings);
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

// One request's attempts, on its connection's loop thread: each candidate
// in turn until one gives an answer that may be passed back, then that
// answer copied to the agent as it arrives. Nothing here waits; every step
// runs from the exchange's or the upstream's callbacks.
class Runtime::Forwarding : public std::enable_shared_from_this<Runtime::Forwarding> {
 public:
  Forwarding(Runtime& runtime, std::shared_ptr<net::ServerExchange> exchange, std::shared_ptr<const Snapshot> snap)
      : snap_(std::move(snap)), runtime_(runtime), exchange_(std::move(exchange)) {}

  std::shared_ptr<const Snapshot> snap_;
  std::vector<const Provider*> agentProviders;
  std::vector<const Provider*> candidates;
  std::vector<std::string> keys;
  std::string agentID;
  std::string requested;
  std::string target;
  std::string mappingRule;
  std::string routedPath;
  std::string rawQuery;
  std::string body;
  std::chrono::milliseconds timeout{0};

  void begin() {
    exchange_->keepUntilEnd(shared_from_this());
    exchange_->onClientGone([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->clientLeft();
    });
    next();
  }

 private:
  // Step to the next eligible candidate, or the final answer.
  void next() {
    for (; index_ < candidates.size(); ++index_) {
      if (!runtime_.health_.eligible(keys[index_])) continue;
      if (exchange_->clientGone()) return clientLeft();
      started_ = Steady::now();
      auto answer = send(*candidates[index_]);
      if (!answer) {
        logAttempt(0, true);
        runtime_.health_.failure(keys[index_]);
        continue;
      }
      current_ = std::move(*answer);
      return;  // the upstream's callback goes on
    }
    if (held_) return copy(std::move(held_));
    writeText(*exchange_, 502, "all configured API providers are unavailable");
    exchange_->finish();
  }

  Result<std::unique_ptr<net::StreamingResponse>> send(const Provider& provider) {
    auto upstream = buildUpstreamRequest(provider, exchange_->method(), routedPath, rawQuery, exchange_->headers());
    if (!upstream) return fail(upstream.error());
    net::ClientRequest outgoing;
    outgoing.method = std::move(upstream->method);
    outgoing.url = upstream->url();
    outgoing.headers = std::move(upstream->headers);
    outgoing.body = body;
    outgoing.timeout = timeout;
    // The provider's address is the user's: it may be plain http.
    outgoing.userChosenAddress = true;
    return runtime_.client_.start(exchange_->reactor(), outgoing, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->upstreamChanged();
    });
  }

  void upstreamChanged() {
    if (copying_) return pump();
    if (!current_) return;
    if (!current_->headersDone() && !current_->ended()) return;
    decide();
  }

  // The current attempt's headers are in, or it failed before them.
  void decide() {
    const bool answered = current_->headersDone();
    const int status = answered ? current_->status() : 0;
    logAttempt(status, !answered);
    const std::string& key = keys[index_];
    if (answered && status >= 200 && status <= 299) {
      runtime_.health_.success(key);
      held_.reset();
      return copy(std::move(current_));
    }
    if (exchange_->clientGone()) return clientLeft();
    if (!answered || status == 401 || status == 403 || status == 408 || status == 429 || status >= 500) {
      runtime_.health_.failure(key);
    }
    auto answer = std::move(current_);
    ++index_;
    if (!answered) return next();
    if (retryable(status)) {
      held_ = std::move(answer);
      return next();
    }
    held_.reset();
    copy(std::move(answer));
  }

  void logAttempt(int status, bool transportFailed) {
    if (!runtime_.logger_.enabled(log::Level::debug)) return;
    const Provider& candidate = *candidates[index_];
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started_);
    runtime_.logger_.debug("Agent API route", {{"agentId", agentID},
                                               {"modelType", candidate.modelType},
                                               {"sourceModel", requested},
                                               {"targetModel", target},
                                               {"mappingRule", mappingRule},
                                               {"group", candidate.name},
                                               {"providerId", candidate.id},
                                               {"status", status},
                                               {"durationMs", static_cast<std::int64_t>(elapsed.count())},
                                               {"transportFailed", transportFailed}});
  }

  // Passes the answer to the agent; event streams are flushed per piece. An
  // answer cut upstream stays visibly cut for the agent.
  void copy(std::unique_ptr<net::StreamingResponse> answer) {
    current_ = std::move(answer);
    copying_ = true;
    for (const net::HeaderField& field : current_->headers().fields()) {
      if (shouldCopyResponseHeader(field.name)) exchange_->header().add(field.name, field.value);
    }
    exchange_->writeHeader(current_->status());
    eventStream_ = isEventStream(current_->headers());
    if (eventStream_ && !exchange_->flush()) return clientLeft();
    pump();
  }

  void pump() {
    if (!current_ || waitingForClient_) return;
    // The agent reads slower than the upstream sends: wait for it, and let
    // the upstream pause meanwhile.
    if (exchange_->unsent() >= kClientHighWater) {
      waitingForClient_ = true;
      exchange_->onDrained([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->waitingForClient_ = false;
        self->pump();
      });
      return;
    }
    chunk_.clear();
    auto more = current_->take(chunk_);
    if (!more) {
      current_.reset();
      exchange_->abort();
      return;
    }
    if (!chunk_.empty()) {
      if (!exchange_->write(chunk_)) return clientLeft();
      if (eventStream_ && !exchange_->flush()) return clientLeft();
    }
    if (!*more) {
      current_.reset();
      exchange_->finish();
    }
  }

  // The agent went away: every open upstream answer ends, nothing more is
  // written.
  void clientLeft() {
    current_.reset();
    held_.reset();
    copying_ = false;
    exchange_->abort();
  }

  static constexpr std::size_t kClientHighWater = 256 * 1024;

  Runtime& runtime_;
  std::shared_ptr<net::ServerExchange> exchange_;
  std::size_t index_ = 0;
  Steady::time_point started_;
  std::unique_ptr<net::StreamingResponse> current_;
  std::unique_ptr<net::StreamingResponse> held_;
  bool copying_ = false;
  bool eventStream_ = false;
  bool waitingForClient_ = false;
  std::string chunk_;
};

void Runtime::handle(const std::shared_ptr<net::ServerExchange>& exchange) {
  auto snap = snapshot();
  const Config& config = snap->config;
  const auto answer = [&](int status, std::string_view message) {
    writeText(*exchange, status, message);
    exchange->finish();
  };
  // Before anything else, a browser's preflight included: a web page gets
  // nothing from here.
  if (auto refusal = admitRequest(admissionHeaders(exchange->headers()), ownPort_)) {
    exchange->header().set("Content-Type", "application/json");
    exchange->writeHeader(refusal->status);
    exchange->write(refusal->body);
    return exchange->finish();
  }
  if (exchange->method() == "OPTIONS") {
    exchange->writeHeader(204);
    return exchange->finish();
  }
  if (!config.authToken.empty()) {
    const auto& headers = exchange->headers();
    if (!headers.has("x-orvane-proxy-token") ||
        !crypto::constantTimeEqual(headers.get("x-orvane-proxy-token"), config.authToken)) {
      return answer(401, "local API proxy token is missing or invalid");
    }
  }
  // The agent's key, like its credential headers, stays here.
  std::string rawQuery = exchange->rawQuery();
  if (!agentKey_.empty() && isAgentPath(exchange->rawPath())) {
    if (!presentsAgentKey(exchange->headers(), exchange->rawQuery(), agentKey_)) {
      return answer(401, "Agent API key is missing or invalid");
    }
    rawQuery = withoutKeyParameter(rawQuery);
  }
  exchange->readBody(kMaxRequestBody, [this, exchange, snap = std::move(snap), rawQuery = std::move(rawQuery)](
                                          net::ServerExchange::BodyStatus status, std::string body) mutable {
    switch (status) {
      case net::ServerExchange::BodyStatus::ok:
        break;
      case net::ServerExchange::BodyStatus::tooLarge:
        writeText(*exchange, 413, "request body is too large");
        return exchange->finish();
      case net::ServerExchange::BodyStatus::failed:
        writeText(*exchange, 400, "request body could not be read");
        return exchange->finish();
    }
    route(exchange, std::move(snap), std::move(rawQuery), std::move(body));
  });
}

void Runtime::route(const std::shared_ptr<net::ServerExchange>& exchange, std::shared_ptr<const Snapshot> snap,
                    std::string rawQuery, std::string body) {
  const Config& config = snap->config;
  const auto answer = [&](int status, std::string_view message) {
    writeText(*exchange, status, message);
    exchange->finish();
  };
  auto forwarding = std::make_shared<Forwarding>(*this, exchange, snap);
  Forwarding& f = *forwarding;
  f.rawQuery = std::move(rawQuery);
  f.body = std::move(body);

  // The agent path; the rest is the routed path, kept escaped so that what
  // the agent escaped reaches the upstream escaped exactly once.
  f.routedPath = exchange->rawPath();
  {
    std::string_view rest = exchange->rawPath();
    if (rest.starts_with('/')) rest.remove_prefix(1);
    const auto firstSlash = rest.find('/');
    if (firstSlash != std::string_view::npos && rest.substr(0, firstSlash) == "agents") {
      const std::string_view afterFirst = rest.substr(firstSlash + 1);
      const auto secondSlash = afterFirst.find('/');
      const std::string_view idSegment = afterFirst.substr(0, secondSlash);
      std::string decoded;
      if (!net::pathUnescape(idSegment, decoded)) decoded = std::string(idSegment);
      f.agentID = std::string(unicode::trimSpace(decoded));
      if (f.agentID.empty()) return answer(400, "agent id is required");
      f.routedPath =
          secondSlash == std::string_view::npos ? "/" : "/" + std::string(afterFirst.substr(secondSlash + 1));
    }
  }
  // The upstream would resolve them, with this agent's provider key, to a
  // path the agent never asked to reach.
  if (hasDotSegment(f.routedPath)) return answer(400, "API path must not contain dot segments");
  if (f.agentID.empty() && config.requireAgentPath) {
    return answer(400, "Agent-specific API address required; apply the Agent configuration again");
  }
  f.requested = requestModel(f.body);
  if (f.requested.empty()) f.requested = requestModelFromPath(f.routedPath);

  f.target = f.requested;
  const std::vector<const Provider*>* providers = &snap->enabledRefs;
  if (!f.agentID.empty()) {
    for (const Provider* p : snap->enabledRefs) {
      if (p->agentId == f.agentID) f.agentProviders.push_back(p);
    }
    if (f.agentProviders.empty()) return answer(503, "no applied API route is configured for this Agent");
    if (exchange->method() == "GET" && isListingPath(f.routedPath)) {
      writeListing(*exchange, f.agentProviders, f.routedPath);
      return exchange->finish();
    }
    auto mapped = mapAgentModel(f.agentProviders, f.requested, f.mappingRule);
    if (!mapped) return answer(422, "requested model is not available in this Agent's applied model category");
    f.target = std::move(mapped->model);
    if (f.target != f.requested) {
      auto rewritten = replaceRequestModel(f.body, f.target);
      if (!rewritten) return answer(400, "request model could not be mapped");
      f.body = std::move(*rewritten);
      f.routedPath = replaceRequestModelPath(f.routedPath, f.target);
    }
    providers = &f.agentProviders;
  }

  f.candidates = matchingProviders(*providers, f.target);
  if (f.candidates.empty()) return answer(503, "no enabled API provider is configured");
  const std::string_view protocol = requestProtocol(f.routedPath);
  if (!protocol.empty()) {
    std::erase_if(f.candidates, [&](const Provider* p) {
      return !p->modelType.empty() && !p->protocol.empty() && p->protocol != protocol;
    });
  }
  f.keys.reserve(f.candidates.size());
  for (const Provider* p : f.candidates) {
    f.keys.push_back(healthKey(p->id, f.target, protocol));
    health_.used(f.keys.back());
  }
  f.timeout = config.timeout();
  forwarding->begin();
}

}  // namespace orvane::apiproxy
