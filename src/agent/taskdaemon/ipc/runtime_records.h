#pragma once
// The records of agent app runtimes: the start request (RuntimeSpec) and the
// runtime record kept in replies and in the state database (Runtime).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

// The state database key of the runtime records.
inline constexpr std::string_view kRuntimesKey = "agent_runtimes";

inline constexpr std::string_view kRuntimeStarting = "starting";
inline constexpr std::string_view kRuntimeRunning = "running";
inline constexpr std::string_view kRuntimeReady = "ready";
inline constexpr std::string_view kRuntimeFailed = "failed";
inline constexpr std::string_view kRuntimeExited = "exited";
inline constexpr std::string_view kRuntimeStopping = "stopping";
inline constexpr std::string_view kRuntimeStopped = "stopped";
inline constexpr std::string_view kRuntimeInterrupted = "interrupted";

struct RuntimeSpec {
  std::string agentId;
  std::string workingDirectory;
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<std::string> removeEnv;
  // Accepted and not used: the cache file is the one in args.
  std::string runtimeCachePath;
  std::string url;
  std::string healthUrl;
  std::string urlPattern;
  std::int64_t waitSeconds = 0;
  std::string logPath;
};

struct Runtime {
  std::string agentId;
  std::string status;
  std::int64_t pid = 0;
  std::int64_t port = 0;
  std::string instanceId;
  std::string url;
  std::string healthUrl;
  std::string workingDirectory;
  std::string startedAt;
  std::string stoppedAt;
  std::string logPath;
};

json::Value toJson(const RuntimeSpec& spec);
json::Value toJson(const Runtime& runtime);
// Lenient decoders (keys in any letter case, unknown keys ignored, null as
// absent); a member of the wrong type fails with the decoder's text.
Result<RuntimeSpec> decodeRuntimeSpec(const json::Value& value);
Result<Runtime> decodeRuntime(const json::Value& value);
// A stored list; null is an empty list.
Result<std::vector<Runtime>> decodeRuntimeList(const json::Value& value);

}  // namespace orvane::taskdaemon
