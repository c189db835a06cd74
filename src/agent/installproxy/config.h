#pragma once
// The install tunnel proxy's configuration document: where it listens,
// which worker it tunnels to through which edges, where its two secrets
// come from, and its time limits.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/installedge/edge_policy.h"
#include "common/error.h"
#include "common/json.h"
#include "common/json_fields.h"

namespace orvane::installproxy {

// The one domain every tunnel worker's host name lies under.
inline constexpr std::string_view kWorkerDomain = "tunnel.orvane.app";
inline constexpr std::string_view kDefaultListenAddress = "127.0.0.1:17890";

struct WorkerConfig {
  std::optional<installedge::Policy> edgePolicy;
  std::vector<std::string> edgeAddresses;
  std::string webSocketUrl;
  std::string tokenEnv;
};

struct LocalAuthConfig {
  std::string username;
  std::string secretEnv;
};

struct ProxyTimeoutConfig {
  std::string heartbeat;
  std::string dial;
  std::string shutdown;
};

struct Config {
  std::string listenAddress;
  WorkerConfig worker;
  LocalAuthConfig localAuth;
  ProxyTimeoutConfig timeouts;
  json::Value workspace;

  // Set by parseConfig from `timeouts`.
  std::chrono::nanoseconds heartbeatInterval{};
  std::chrono::nanoseconds dialTimeout{};
  std::chrono::nanoseconds shutdownTimeout{};
};

inline constexpr auto kWorkerRecord = json::record<WorkerConfig>(
    "installproxy.WorkerConfig",
    json::field("edgePolicy", &WorkerConfig::edgePolicy, installedge::kPolicyRecord, json::omitEmpty),
    json::field("edgeAddresses", &WorkerConfig::edgeAddresses, json::omitEmpty),
    json::field("webSocketUrl", &WorkerConfig::webSocketUrl), json::field("tokenEnv", &WorkerConfig::tokenEnv));
inline constexpr auto kLocalAuthRecord =
    json::record<LocalAuthConfig>("installproxy.LocalAuthConfig", json::field("username", &LocalAuthConfig::username),
                                  json::field("secretEnv", &LocalAuthConfig::secretEnv));
inline constexpr auto kTimeoutsRecord = json::record<ProxyTimeoutConfig>(
    "installproxy.ProxyTimeoutConfig", json::field("heartbeat", &ProxyTimeoutConfig::heartbeat),
    json::field("dial", &ProxyTimeoutConfig::dial), json::field("shutdown", &ProxyTimeoutConfig::shutdown));
inline constexpr auto kConfigRecord = json::record<Config>(
    "installproxy.Config", json::field("listenAddress", &Config::listenAddress),
    json::field("worker", &Config::worker, kWorkerRecord), json::field("localAuth", &Config::localAuth, kLocalAuthRecord),
    json::field("timeouts", &Config::timeouts, kTimeoutsRecord),
    json::field("workspace", &Config::workspace, json::undecoded("map[string]interface {}")));

struct Secrets {
  std::string installToken;
  std::string localSecret;
};

// Decodes (refusing members the document does not declare), fills the
// defaults and checks every value; the first failure is the answer.
Result<Config> parseConfig(std::string_view document);
// Reads the file (its read error unchanged) and parses it.
Result<Config> loadConfig(const std::filesystem::path& path);
// The install token (at least 32 bytes) and the local secret (at least 16)
// from the variables the configuration names, taken as they are.
Result<Secrets> secretsFromEnvironment(const Config& config);
// 18 lower-case letters or digits, a dot and the worker domain (one
// trailing dot allowed, compared in lower case).
bool validWorkerHost(std::string_view host);
// A duration text ("10s", "1m30s", "1.5s") whose value is above zero.
Result<std::chrono::nanoseconds> positiveDuration(std::string_view text);

}  // namespace orvane::installproxy
