#include "agent/installproxy/tunnel_dialer.h"

#include <algorithm>

#include "agent/installproxy/tunnel_stream.h"
#include "agent/net/http_client.h"
#include "agent/net/url.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/tcp.h"

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr auto kAttemptLimit = 8s;
constexpr auto kKeptBack = 5s;
constexpr auto kDnsAddressLimit = 3s;
constexpr std::size_t kProbeBytes = 262144;
constexpr std::size_t kResponseBodyLog = 8192;

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (net::equalFoldASCII(key, name)) return value;
  }
  return {};
}

// "host:port", the host in brackets when it holds a colon.
std::string joinHostPort(const std::string& host, std::uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::chrono::nanoseconds timeLeft(const Context& ctx) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*ctx.deadline() - Context::Clock::now());
}

}  // namespace

std::optional<std::chrono::nanoseconds> tunnelAttemptLimit(std::optional<std::chrono::nanoseconds> left,
                                                           std::chrono::nanoseconds dialTimeout, bool last) {
  const std::chrono::nanoseconds cap = std::min<std::chrono::nanoseconds>(dialTimeout, kAttemptLimit);
  if (!left) return cap;
  const auto usable = *left - (last ? 0ns : std::chrono::nanoseconds(kKeptBack));
  if (usable <= 0ns) return std::nullopt;
  return std::min(cap, usable);
}

WebSocketDialer::WebSocketDialer(std::string installToken, const Config& config, log::StructuredLogger logger,
                                 DialerNetwork network)
    : url_(config.worker.webSocketUrl),
      workerHost_([&] {
        const auto parsed = net::parseURL(config.worker.webSocketUrl);
        return parsed ? net::hostName(*parsed) : std::string();
      }()),
      workerPort_([&]() -> std::uint16_t {
        const auto parsed = net::parseURL(config.worker.webSocketUrl);
        return parsed && !parsed->port.empty() ? static_cast<std::uint16_t>(std::stoi(parsed->port)) : 443;
      }()),
      target_([&] {
        const auto parsed = net::parseURL(config.worker.webSocketUrl);
        return parsed ? parsed->rawPath : std::string("/");
      }()),
      token_(std::move(installToken)),
      dialTimeout_(config.dialTimeout),
      heartbeatInterval_(config.heartbeatInterval),
      logger_(std::move(logger)),
      network_(std::move(network)),
      edges_(installedge::EdgeSelector::create(config.worker.edgePolicy, config.worker.edgeAddresses, config.worker.webSocketUrl,
                                  network_.selector)) {}

std::pair<std::string, std::uint16_t> WebSocketDialer::route(const std::string& address) const {
  if (network_.route) return network_.route(address, workerPort_);
  return {address, workerPort_};
}

Result<std::unique_ptr<TunnelConnection>> WebSocketDialer::dial(const Context& ctx, const std::string& host,
                                                                std::uint16_t port) {
  const Context dialCtx = Context::withTimeout(ctx, dialTimeout_);
  const Headers headers = {{"Authorization", "Bearer " + token_},
                           {"X-Orvane-Target-Host", host},
                           {"X-Orvane-Target-Port", std::to_string(port)}};
  logger_.info("worker tunnel dialing",
               {{"workerHost", workerHost_}, {"targetHost", host}, {"targetPort", std::int64_t{port}}});
  auto dialed = dialWebSocket(dialCtx, headers);
  dialCtx.cancel();
  if (!dialed) {
    const auto* refusal = dialed.error().as<HandshakeRefusal>();
    std::vector<log::Attr> attrs = {{"workerHost", workerHost_},
                                    {"targetHost", host},
                                    {"targetPort", std::int64_t{port}},
                                    {"error", dialed.error().message()}};
    if (refusal != nullptr) {
      const std::string body(unicode::trimSpace(std::string_view(refusal->body).substr(0, kResponseBodyLog)));
      if (!body.empty()) attrs.push_back({"responseBody", body});
    }
    logger_.write(log::Level::warn, "worker tunnel dial failed", attrs);
    if (refusal != nullptr) {
      return fail(Error("worker websocket handshake: HTTP " + std::to_string(refusal->status) + ": " +
                            dialed.error().message(),
                        dialed.error()));
    }
    return fail(Error("worker websocket handshake: " + dialed.error().message(), dialed.error()));
  }
  const std::string egress = headerValue(dialed->answer.headers, "X-Orvane-Egress");
  logger_.info("worker tunnel connected", {{"workerHost", workerHost_},
                                           {"targetHost", host},
                                           {"targetPort", std::int64_t{port}},
                                           {"egress", egress.empty() ? std::string("unknown") : egress},
                                           {"edgeAddress", dialed->answer.remoteAddress},
                                           {"cloudflareRay", headerValue(dialed->answer.headers, "CF-Ray")}});
  TunnelStreamHooks hooks;
  installedge::EdgeSelector* selector = edges_.get();
  const std::string edge = dialed->edge;
  if (selector != nullptr) {
    hooks.onQualityFailure = [selector, edge] { selector->penalize(edge); };
    hooks.onThroughput = [selector, edge](std::int64_t bytes, std::chrono::nanoseconds span) {
      selector->observe(edge, bytes, span);
    };
  }
  auto stream = std::make_unique<TunnelStream>(std::move(dialed->socket), ctx, joinHostPort(host, port), std::move(hooks));
  stream->startHeartbeat(heartbeatInterval_);
  return std::unique_ptr<TunnelConnection>(std::move(stream));
}

Result<WebSocketDialer::Dialed> WebSocketDialer::dialWebSocket(const Context& ctx, const Headers& headers) {
  if (!edges_) return dialEdge(ctx, "", headers);
  std::vector<std::string> candidates =
      edges_->candidates(ctx, [this](const Context& c, const std::string& edge) { return probeEdge(c, edge); });
  if (std::find(candidates.begin(), candidates.end(), "") == candidates.end()) candidates.push_back("");
  std::optional<Error> last;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (ctx.done()) return fail(*ctx.err());
    const auto limit = tunnelAttemptLimit(ctx.deadline() ? std::optional(timeLeft(ctx)) : std::nullopt, dialTimeout_,
                                          i + 1 == candidates.size());
    if (!limit) continue;
    const Context attempt = Context::withTimeout(ctx, *limit);
    auto dialed = dialEdge(attempt, candidates[i], headers);
    attempt.cancel();
    if (dialed) return dialed;
    if (const auto* refusal = dialed.error().as<HandshakeRefusal>();
        refusal != nullptr && (refusal->status == 401 || refusal->status == 403)) {
      return dialed;
    }
    edges_->penalize(candidates[i]);
    logger_.warn("install edge connection failed", {{"edgeAddress", candidates[i]},
                                                    {"dnsFallback", candidates[i].empty()},
                                                    {"error", dialed.error().message()}});
    last = dialed.error();
  }
  if (last) return fail(*last);
  if (ctx.done()) return fail(*ctx.err());
  return fail(Error("installation ingress connection budget exhausted"));
}

Result<std::vector<std::string>> WebSocketDialer::allowedDnsAddresses(const Context& ctx) {
  auto resolved = network_.lookup ? network_.lookup(ctx, workerHost_) : platform::resolveHost(workerHost_);
  if (!resolved) return fail(resolved.error());
  std::vector<std::string> allowed;
  for (const std::string& address : *resolved) {
    if (std::find(allowed.begin(), allowed.end(), address) != allowed.end()) continue;
    if (!edges_->policy().excludes(address)) allowed.push_back(address);
  }
  if (allowed.empty()) return fail(Error("DNS returned no non-excluded installation ingress"));
  return allowed;
}

Result<WebSocketDialer::Dialed> WebSocketDialer::dialEdge(const Context& ctx, const std::string& edge,
                                                          const Headers& headers) {
  TunnelConnectionRequest request{.address = edge, .port = workerPort_, .serverName = workerHost_,
                                  .target = target_, .headers = headers};
  const bool hasExclusions = edges_ && !edges_->policy().excluded.empty();
  if (!edge.empty()) {
    if (hasExclusions && edges_->policy().excludes(edge)) return fail(Error("installation ingress is excluded"));
    std::tie(request.address, request.port) = route(edge);
    auto opened = openTunnelConnection(ctx, request);
    if (!opened) return fail(opened.error());
    return Dialed{std::move(opened->socket), std::move(opened->answer), edge};
  }
  if (!hasExclusions) {
    std::tie(request.address, request.port) = route(workerHost_);
    auto opened = openTunnelConnection(ctx, request);
    if (!opened) return fail(opened.error());
    return Dialed{std::move(opened->socket), std::move(opened->answer), edge};
  }
  // The DNS path never connects to an excluded address.
  auto addresses = allowedDnsAddresses(ctx);
  if (!addresses) return fail(addresses.error());
  std::optional<Error> last;
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    if (ctx.done()) return fail(*ctx.err());
    auto limit = std::chrono::nanoseconds(kDnsAddressLimit);
    if (ctx.deadline()) {
      limit = std::min(limit, timeLeft(ctx) / static_cast<std::int64_t>(addresses->size() - i));
    }
    std::tie(request.address, request.port) = route((*addresses)[i]);
    request.connectTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    auto opened = openTunnelConnection(ctx, request);
    if (opened) return Dialed{std::move(opened->socket), std::move(opened->answer), edge};
    if (!opened.error().is(errTcpConnect())) return fail(opened.error());
    last = opened.error();
  }
  return fail(*last);
}

Result<std::chrono::nanoseconds> WebSocketDialer::probeEdge(const Context& ctx, const std::string& edge) {
  auto url = net::parseURL(url_);
  if (!url) return fail(url.error());
  url->scheme = "https";
  url->path = url->rawPath = "/v1/temp_probe";
  // The system's trust store, or the file SSL_CERT_FILE names, as for the
  // tunnel's own TLS.
  net::HttpClient client(net::ClientOptions{.caBundle = platform::environmentVariable("SSL_CERT_FILE").value_or("")});
  net::ClientRequest request;
  request.url = net::formatURL(*url);
  request.ctx = ctx;
  request.headers.set("Authorization", "Bearer " + token_);
  request.headers.set("Accept-Encoding", "identity");
  request.acceptGzip = false;
  request.environmentProxy = false;
  request.reuseConnection = false;
  request.connectTimeout = std::chrono::seconds(6);
  request.headerTimeout = std::chrono::seconds(10);
  request.timeout = std::chrono::milliseconds(0);
  request.credentialHeaders = {};
  std::string address = edge;
  if (edge.empty()) {
    if (!edges_->policy().excluded.empty()) {
      auto addresses = allowedDnsAddresses(ctx);
      if (!addresses) return fail(addresses.error());
      address = addresses->front();
    } else {
      address = workerHost_;
    }
  } else if (!edges_->policy().excluded.empty() && edges_->policy().excludes(edge)) {
    return fail(Error("installation ingress is excluded"));
  }
  const auto [host, port] = route(address);
  request.connectTo = workerHost_ + ":" + std::to_string(workerPort_) + ":" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const auto started = std::chrono::steady_clock::now();
  auto response = client.send(request);
  if (!response) {
    logger_.debug("install edge probe failed", {{"edgeAddress", edge}, {"error", response.error().message()}});
    return fail(response.error());
  }
  if ((*response)->status() != 200 || (*response)->headers().get("X-Orvane-Probe") != "v1") {
    return fail(Error("edge probe HTTP " + std::to_string((*response)->status()) + " or invalid response"));
  }
  const auto body = (*response)->readAtMost(kProbeBytes + 1);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!body || body->size() != kProbeBytes) return fail(Error("incomplete edge probe"));
  logger_.info("install edge measured",
               {{"edgeAddress", edge},
                {"cloudflareRay", std::string((*response)->headers().get("CF-Ray"))},
                {"durationMs", std::int64_t{std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}},
                {"bytes", std::int64_t{kProbeBytes}}});
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

}  // namespace orvane::installproxy
