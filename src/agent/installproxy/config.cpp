#include "agent/installproxy/config.h"

#include "agent/installedge/ip_address.h"
#include "agent/net/url.h"
#include "common/time_format.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace orvane::installproxy {
namespace {

constexpr std::chrono::nanoseconds kHeartbeatCeiling = std::chrono::seconds(30);

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port"; a bare IPv6 literal without brackets has too
// many colons to split.
std::optional<HostPort> splitHostPort(std::string_view text) {
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    return HostPort{std::string(text.substr(1, close - 1)), std::string(text.substr(close + 2))};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

bool isLoopbackLiteral(std::string_view host) {
  const auto ip = installedge::IpAddress::parse(host);
  if (!ip) return false;
  const auto plain = ip->unmapped();
  if (plain.v4) return plain.bytes[0] == 127;
  return plain.bytes == installedge::IpAddress::parse("::1")->bytes;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isLowerAlphanumeric(std::string_view label) {
  if (label.size() != 18) return false;
  for (const char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Status checkWorkerUrl(const std::string& text) {
  const Error refused(
      "worker.webSocketUrl must be a wss:// URL ending in /v1/temp_tunnel or /v1/tunnel without credentials, query, "
      "or fragment");
  const auto url = net::parseURL(text);
  if (!url || url->scheme != "wss" || url->host.empty() || url->hasUser) return fail(refused);
  if (url->rawPath != "/v1/tunnel" && url->rawPath != "/v1/temp_tunnel") return fail(refused);
  if (text.find('?') != std::string::npos || text.find('#') != std::string::npos) return fail(refused);
  const std::string host = net::hostName(*url);
  if (!validWorkerHost(host)) {
    return fail(Error("worker.webSocketUrl host must be <18 lowercase alphanumeric characters>." +
                      std::string(kWorkerDomain)));
  }
  const std::string exact = std::string(18, 'x') + "." + std::string(kWorkerDomain);
  const std::string lowered = lower(host);
  const bool plainName = url->port.empty() && lowered.size() == exact.size() &&
                         isLowerAlphanumeric(std::string_view(lowered).substr(0, 18)) &&
                         std::string_view(lowered).substr(18) == "." + std::string(kWorkerDomain);
  if (!plainName) {
    return fail(
        Error("worker.webSocketUrl host must be <18 lowercase letters or digits>." + std::string(kWorkerDomain)));
  }
  return {};
}

Status checkTimeouts(Config& config) {
  ProxyTimeoutConfig& t = config.timeouts;
  if (t.heartbeat.empty()) t.heartbeat = "10s";
  if (t.dial.empty()) t.dial = "20s";
  if (t.shutdown.empty()) t.shutdown = "5s";
  const auto heartbeat = positiveDuration(t.heartbeat);
  if (!heartbeat || *heartbeat >= kHeartbeatCeiling) {
    return fail(Error("timeouts.heartbeat must be positive and less than 30s"));
  }
  const auto dial = positiveDuration(t.dial);
  if (!dial) return fail(Error("timeouts.dial must be a positive duration"));
  const auto shutdown = positiveDuration(t.shutdown);
  if (!shutdown) return fail(Error("timeouts.shutdown must be a positive duration"));
  config.heartbeatInterval = *heartbeat;
  config.dialTimeout = *dial;
  config.shutdownTimeout = *shutdown;
  return {};
}

Result<Config> decode(std::string_view document) {
  const auto wrap = [](const Error& e) { return Error("decode JSON: " + e.message(), e); };
  auto value = json::parse(document);
  if (!value) return fail(wrap(value.error()));
  if (auto known = json::refuseUnknownFields(kConfigRecord, *value); !known) return fail(wrap(known.error()));
  auto config = json::read(kConfigRecord, *value);
  if (!config) return fail(wrap(config.error()));
  return config;
}

}  // namespace

Result<std::chrono::nanoseconds> positiveDuration(std::string_view text) {
  auto value = timefmt::parseGoDuration(text);
  if (!value) return value;
  if (value->count() <= 0) return fail(Error("duration must be positive"));
  return value;
}

bool validWorkerHost(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::string lowered = lower(host);
  const std::string suffix = "." + std::string(kWorkerDomain);
  if (lowered.size() <= suffix.size() || !lowered.ends_with(suffix)) return false;
  return isLowerAlphanumeric(std::string_view(lowered).substr(0, lowered.size() - suffix.size()));
}

Result<Config> parseConfig(std::string_view document) {
  auto decoded = decode(document);
  if (!decoded) return decoded;
  Config config = std::move(*decoded);
  if (config.listenAddress.empty()) config.listenAddress = std::string(kDefaultListenAddress);
  const auto listen = splitHostPort(config.listenAddress);
  if (!listen || listen->port.empty()) return fail(Error("listenAddress must contain a loopback IP and port"));
  if (!isLoopbackLiteral(listen->host)) return fail(Error("listenAddress must use a literal loopback IP"));
  if (auto url = checkWorkerUrl(config.worker.webSocketUrl); !url) return fail(url.error());
  auto edges = installedge::addresses(config.worker.edgeAddresses);
  if (!edges) return fail(edges.error());
  config.worker.edgeAddresses = std::move(*edges);
  if (config.worker.edgePolicy) {
    auto policy = installedge::normalize(*config.worker.edgePolicy);
    if (!policy) return fail(policy.error());
    config.worker.edgePolicy = std::move(*policy);
  }
  if (config.worker.tokenEnv.empty() || config.localAuth.secretEnv.empty()) {
    return fail(Error("worker.tokenEnv and localAuth.secretEnv are required"));
  }
  if (config.localAuth.username.empty()) config.localAuth.username = "job";
  if (config.localAuth.username.find_first_of(":\r\n") != std::string::npos) {
    return fail(Error("localAuth.username contains an invalid character"));
  }
  if (auto timeouts = checkTimeouts(config); !timeouts) return fail(timeouts.error());
  return config;
}

Result<Config> loadConfig(const std::filesystem::path& path) {
  auto document = platform::readFile(path);
  if (!document) return fail(document.error());
  return parseConfig(*document);
}

Result<Secrets> secretsFromEnvironment(const Config& config) {
  Secrets secrets;
  const auto token = platform::environmentVariable(config.worker.tokenEnv);
  if (!token || token->size() < 32) {
    return fail(Error("environment variable " + config.worker.tokenEnv + " must contain the install token"));
  }
  secrets.installToken = *token;
  const auto secret = platform::environmentVariable(config.localAuth.secretEnv);
  if (!secret || secret->size() < 16) {
    return fail(Error("environment variable " + config.localAuth.secretEnv +
                      " must contain a local secret of at least 16 characters"));
  }
  secrets.localSecret = *secret;
  return secrets;
}

}  // namespace orvane::installproxy
