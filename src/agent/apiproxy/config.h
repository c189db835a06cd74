#pragma once
// The local API router's configuration records, their JSON forms and checks.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::apiproxy {

inline constexpr std::string_view kDefaultListenAddress = "127.0.0.1:60011";
inline constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

struct ModelMapping {
  std::string kind;
  std::string matchType;
  std::string id;
  std::string source;
  std::string target;
  std::int64_t priority = 0;

  bool operator==(const ModelMapping&) const = default;
};

struct ProbeConfig {
  std::string method;
  std::string path;
  std::string bodyTemplate;
  std::vector<std::int64_t> successStatuses;
  std::int64_t timeoutMs = 0;

  bool operator==(const ProbeConfig&) const = default;
};

struct Provider {
  std::string id;
  std::string agentId;
  std::string modelType;
  std::string name;
  std::string protocol;
  std::string requestProtocol;
  std::string baseUrl;
  std::string apiKey;
  std::string model;
  bool enabled = false;
  std::int64_t priority = 0;
  std::vector<std::string> models;
  std::vector<std::string> modelPatterns;
  std::vector<ModelMapping> mappings;
  bool forceModel = false;
  std::map<std::string, std::string> headers;
  std::string authMode;
  std::string authName;
  std::map<std::string, std::string> query;
  std::optional<ProbeConfig> probe;

  bool operator==(const Provider&) const = default;
};

struct Config {
  bool requireAgentPath = false;
  std::string listenAddress;
  std::string authToken;
  std::vector<Provider> providers;
  std::int64_t requestTimeoutMs = 0;
  std::int64_t probeIntervalMs = 0;

  // The upstream time-out: 90 s below 250 ms, at most 600 s.
  std::chrono::milliseconds timeout() const;
  Status validate() const;
};

json::Value toJson(const ModelMapping& mapping);
json::Value toJson(const ProbeConfig& probe);
json::Value toJson(const Provider& provider);
json::Value toJson(const Config& config);
Result<Config> configFromValue(const json::Value& value);
// Decodes the first JSON value of at most the first 4 MiB of `text`.
Result<Config> configFromJson(std::string_view text);
// The same, reading a descriptor.
Result<Config> configFromJsonFd(int fd);

// Providers that may carry traffic, by priority, then id.
std::vector<Provider> enabledProviders(const std::vector<Provider>& providers);
}  // namespace orvane::apiproxy
