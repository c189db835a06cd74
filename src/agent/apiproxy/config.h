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
  std::string Kind;
  std::string MatchType;
  std::string ID;
  std::string Source;
  std::string Target;
  std::int64_t Priority = 0;

  bool operator==(const ModelMapping&) const = default;
};

struct ProbeConfig {
  std::string Method;
  std::string Path;
  std::string BodyTemplate;
  std::vector<std::int64_t> SuccessStatuses;
  std::int64_t TimeoutMS = 0;

  bool operator==(const ProbeConfig&) const = default;
};

struct Provider {
  std::string ID;
  std::string AgentID;
  std::string ModelType;
  std::string Name;
  std::string Protocol;
  std::string RequestProtocol;
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  bool Enabled = false;
  std::int64_t Priority = 0;
  std::vector<std::string> Models;
  std::vector<std::string> ModelPatterns;
  std::vector<ModelMapping> Mappings;
  bool ForceModel = false;
  std::map<std::string, std::string> Headers;
  std::string AuthMode;
  std::string AuthName;
  std::map<std::string, std::string> Query;
  std::optional<ProbeConfig> Probe;

  bool operator==(const Provider&) const = default;
};

struct Config {
  bool RequireAgentPath = false;
  std::string ListenAddress;
  std::string AuthToken;
  std::vector<Provider> Providers;
  std::int64_t RequestTimeoutMS = 0;
  std::int64_t ProbeIntervalMS = 0;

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
Result<Config> ConfigFromJSON(std::string_view text);
// The same, reading a descriptor.
Result<Config> ConfigFromJSONFd(int fd);

// Providers that may carry traffic, by priority, then id.
std::vector<Provider> enabledProviders(const std::vector<Provider>& providers);
}  // namespace orvane::apiproxy
