// The `profile` mode: the program the daemon runs inside every session host
// ("start", "resume") and as every app runtime, and the desktop's detection
// run with the execution plan on standard input.

#include "agent/cli/profile_mode.h"

#include <system_error>

#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "platform/files.h"
#include "platform/log_retention.h"
#include "platform/signals.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/folders.h"
#include "platform/platform_info.h"
#include "platform/process_info.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPlanBytes = std::size_t{4} << 20;
constexpr std::string_view kLogPrefix = "session-workflows-";
constexpr std::string_view kLogSuffix = ".jsonl";
constexpr auto kLogRetention = std::chrono::hours(14 * 24);

bool isSessionRun(std::string_view operation) { return operation == "start" || operation == "resume"; }

bool getsWorkflowLog(std::string_view operation) {
  const std::string normalized = unicode::toLower(unicode::trimSpace(operation));
  return normalized == "start" || normalized == "resume" || normalized == "startsession" ||
         normalized == "resumesession";
}

ProfileLogger discardLogger() { return {log::StructuredLogger::discard(), [] {}}; }

Result<json::Value> decodePlan(Result<json::Value> value) {
  if (!value) return value;
  if (value->is_null()) return json::Value::object();
  if (!value->is_object()) return fail(json::typeError(*value, "agentruntime.RuntimeExecutionPlan"));
  return value;
}

}  // namespace

fs::path profileLogFolder() { return platform::dataRoot() / "Orvane" / "logs"; }

void cleanupProfileLogs(const fs::path& folder, std::chrono::system_clock::time_point now) {
  platform::removeOldFiles(folder, now, kLogRetention, [](std::string_view name) {
    return name.size() >= kLogPrefix.size() && name.starts_with(kLogPrefix) && name.ends_with(kLogSuffix);
  });
}

Result<std::unique_ptr<platform::CappedLogFile>> openProfileLog(const fs::path& path) {
  return platform::openCappedLog(path, platform::kCappedLogLimit, platform::kWorkflowLogTruncatedMarker);
}

ProfileLogger runtimeProfileLogger(std::string_view operation) {
  if (!getsWorkflowLog(operation)) return {log::StructuredLogger::processLogger(), [] {}};
  const fs::path folder = profileLogFolder();
  if (folder.empty() || !platform::ensureDir(folder, 0700)) return discardLogger();
  const auto now = std::chrono::system_clock::now();
  cleanupProfileLogs(folder, now);
  auto opened = openProfileLog(folder / (std::string(kLogPrefix) + timefmt::formatDateLocal(now) + std::string(kLogSuffix)));
  if (!opened) return discardLogger();
  std::shared_ptr<platform::CappedLogFile> file = std::move(*opened);
  log::StructuredLogger logger(
      [file](std::string_view record) -> Status {
        if (auto written = file->write(record); !written) return fail(written.error());
        return {};
      },
      {{"pid", static_cast<std::int64_t>(platform::currentProcessId())}}, log::LoggerOptions{log::Level::debug, {}});
  return {std::move(logger), [file] { (void)file->close(); }};
}

void runProfile(const std::vector<std::string>& args, const ProfileRuntime& runtime) {
  FlagSet flags("profile");
  const std::string& agent = flags.stringFlag("agent", "", "opaque Agent catalog ID");
  const std::string& operation =
      flags.stringFlag("operation", "detect", "preflight, detect, install, upgrade, uninstall, verify, or start");
  const std::string& cacheFile = flags.stringFlag("cache-file", "", "verified local runtime configuration cache");
  flags.stringFlag("runtime-instance", "", "daemon runtime identity");
  flags.stringFlag("orvane-version", "", "Orvane process generation marker");
  flags.parseOrExit(args);
  if (unicode::trimSpace(agent).empty()) fail("usage: orvane-agent profile --agent <id> --operation <operation>");

  json::Value plan;
  if (const std::string cachePath(unicode::trimSpace(cacheFile)); !cachePath.empty()) {
    auto config = runtime.readRuntimeConfigCache(cachePath, agent, platform::kPlatformKey);
    if (!config) fail("read Agent runtime cache: %v", config.error());
    auto resolved = runtime.runtimePlanFromWorkflow(operation, *config);
    if (!resolved) fail("resolve Agent runtime workflow: %v", resolved.error());
    plan = std::move(*resolved);
  } else if (isSessionRun(operation)) {
    // Session runs never take their plan from standard input.
    fail("Agent session workflow must be resolved from the local runtime cache");
  } else {
    auto decoded = decodePlan(json::readFirst(platform::kStdinFd, kMaxPlanBytes));
    if (!decoded) fail("decode Agent profile: %v", decoded.error());
    plan = std::move(*decoded);
  }

  const Context ctx = platform::cancelOnSignals(Context::background());
  const ProfileLogger profileLog = runtimeProfileLogger(operation);
  if (auto ran = runtime.runRuntimePlan(ctx, agent, operation, "", profileLog.logger, plan); !ran) {
    if (isSessionRun(operation)) {
      exitWithMessage(sprintf("Agent %s %s failed: %v\n", agent, operation, ran.error()), 1);
    }
    fail("Agent profile failed: %v", ran.error());
  }
  profileLog.close();
  // The signal watcher still runs: end without unwinding under it.
  exitWithMessage("", 0);
}

}  // namespace orvane::cli
