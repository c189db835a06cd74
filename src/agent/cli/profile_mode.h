#pragma once
// The `profile` mode: one lifecycle operation of one agent from its
// published runtime workflow, and the session workflow log that records the
// session runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capped_log.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "common/structured_log.h"

namespace orvane::cli {

// What the mode uses of the runtime configuration cache and of the workflow
// runner. Configurations and plans are their JSON records.
class ProfileRuntime {
 public:
  virtual ~ProfileRuntime() = default;
  // The runtime configuration stored in a cache file, checked to be for
  // this agent and platform.
  virtual Result<json::Value> readRuntimeConfigCache(const std::string& path, std::string_view agent,
                                                     std::string_view platform) const = 0;
  // The execution plan of the configuration's workflow for the operation.
  virtual Result<json::Value> runtimePlanFromWorkflow(std::string_view operation, const json::Value& config) const = 0;
  // Runs one lifecycle operation of the plan, logging through `logger`.
  virtual Result<std::string> runRuntimePlan(const Context& ctx, std::string_view agent, std::string_view operation,
                                             std::string_view installProxyAddress, const log::StructuredLogger& logger,
                                             const json::Value& plan) const = 0;
};

// The runtime of this program.
const ProfileRuntime& defaultProfileRuntime();

// The mode with the given runtime; ends the process.
[[noreturn]] void runProfile(const std::vector<std::string>& args, const ProfileRuntime& runtime);

// The logger of an operation: the session operations ("start", "resume",
// "startsession", "resumesession", compared trimmed and in lower case) write
// to the day's session workflow log (or, when it cannot be opened, nowhere);
// every other operation logs through the process log.
struct ProfileLogger {
  log::StructuredLogger logger;
  std::function<void()> close;
};
ProfileLogger runtimeProfileLogger(std::string_view operation);

// The session workflow log's folder: "Orvane/logs" under the data root.
std::filesystem::path profileLogFolder();
// Removes "session-workflows-*.jsonl" files last changed more than 14 days
// before `now`; every failure is ignored.
void cleanupProfileLogs(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);
// Opens a day's file for appending as a log capped at 8 MiB.
Result<std::unique_ptr<platform::CappedLogFile>> openProfileLog(const std::filesystem::path& path);

}  // namespace orvane::cli
