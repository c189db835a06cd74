#include "desktop/daemonclient/daemon_ensure.h"

#include <thread>

#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/daemon_supervisor.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"
#include "platform/files.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClosingText = "Orvane 正在退出";
constexpr std::string_view kStartLockBroken = "后台服务初始化状态不可用";
constexpr std::string_view kChildLockBroken = "后台服务状态不可用";
constexpr std::string_view kNotReady = "后台任务服务未能就绪";

Status makeStateDir(const fs::path& stateDir) {
  if (auto made = platform::ensureDir(stateDir); !made) return fail("无法创建后台任务目录：" + made.error().message());
  return {};
}

void rotateLog(const fs::path& log) {
  const auto status = platform::fileStatus(log);
  if (!status || static_cast<std::uint64_t>(status->size) <= kDaemonLogLimit) return;
  fs::path older = log;
  older += ".1";
  platform::removeFile(older);
  (void)platform::renameFile(log, older);
}

// Ends the recorded child's tree and empties the slot.
void endChild(std::optional<platform::ChildProcess>& slot) {
  if (!slot) return;
  (void)terminateProcessTree(*slot);
  slot.reset();
}

}  // namespace

std::string daemonIdentity(const DaemonResponse& info) {
  return info.startedAt.value_or("legacy") + ":" + info.executable.value_or("");
}

bool daemonReplyMatches(TaskStore& store, const DaemonResponse& info) {
  if (info.version != kDesktopVersion) return false;
  auto program = store.wiring().locateAgent();
  if (!program || !info.executable) return false;
  // Exact: on a case-sensitive file system another letter case is another
  // program.
  return platform::canonicalOrKeep(*program).string() == platform::canonicalOrKeep(*info.executable).string();
}

bool probeTaskDaemon(TaskStore& store, std::string_view endpoint) {
  auto info = runTaskHelper(store, endpoint, "info");
  if (!info || !daemonReplyMatches(store, *info)) return false;
  if (!runTaskHelper(store, endpoint, "state_get", std::nullopt, json::Value{{"key", kProbeStateKey}})) return false;
  if (!runTaskHelper(store, endpoint, "session_list")) return false;
  rememberReadyDaemon(store, std::string(endpoint), daemonIdentity(*info));
  return true;
}

Result<platform::ChildProcess> startTaskDaemon(TaskStore& store, std::string_view endpoint, const fs::path& stateDir) {
  auto program = store.wiring().locateAgent();
  if (!program) return fail(program.error());
  if (auto made = makeStateDir(stateDir); !made) return fail(made.error());
  const fs::path log = stateDir / kDaemonLogFile;
  rotateLog(log);
  auto logFd = platform::openForAppend(log);
  if (!logFd) return fail("无法创建后台服务日志：" + logFd.error().message());

  platform::SpawnOptions command;
  command.program = program->string();
  command.args = {program->string(), "daemon",           "--endpoint", std::string(endpoint),
                  "--state-dir",     stateDir.string(),  "--version",  std::string(kDesktopVersion)};
  command.stdoutFd = logFd->get();
  command.stderrFd = logFd->get();
  command.newSession = true;
  auto started = [&]() -> Result<platform::ChildProcess> {
    if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(allowed.error());
    return platform::spawnProcess(command);
  }();
  if (!started) {
    return fail("后台任务服务启动失败：" + started.error().message() + "; helper=" + program->string() +
                "; endpoint=" + std::string(endpoint) + "; stateDir=" + stateDir.string() +
                "; logPath=" + log.string());
  }
  return started;
}

Result<std::string> ensureTaskDaemon(TaskStore& store) {
  const DaemonTimings& timings = store.wiring().timings;
  if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(allowed.error());
  if (store.closing()) return fail(std::string(kClosingText));
  auto resolved = resolveDaemonEndpoint(store.wiring().dataDirectory);
  if (!resolved) return fail(resolved.error());
  const std::string& endpoint = resolved->endpoint;
  const fs::path& stateDir = resolved->stateDir;

  BreakableLock start(store.startLock);
  if (start.broken()) return fail(std::string(kStartLockBroken));
  const auto success = [&]() -> Result<std::string> {
    startDaemonSupervisor(store);
    return endpoint;
  };
  if (daemonKnownReady(store, endpoint)) return success();
  if (probeTaskDaemon(store, endpoint)) return success();
  if (auto made = makeStateDir(stateDir); !made) return fail(made.error());

  {
    auto child = store.daemonChild.lock();
    if (child.broken()) return fail(std::string(kChildLockBroken));
    if (probeTaskDaemon(store, endpoint)) return success();
    if (child->has_value()) {
      // An own child that is still starting gets a short grace.
      for (int i = 0; i < kGraceProbes && !childHasExited(**child); ++i) {
        if (probeTaskDaemon(store, endpoint)) return success();
        if (childHasExited(**child)) break;
        std::this_thread::sleep_for(timings.probePause);
      }
      endChild(*child);
    }
    forgetReadyDaemon(store, endpoint);
  }

  stopRecordedDaemon(stateDir, timings.stopWait);

  auto child = store.daemonChild.lock();
  if (child.broken()) return fail(std::string(kChildLockBroken));
  if (!child->has_value()) {
    std::optional<Error> lastError;
    for (int attempt = 0; attempt < kStartAttempts && !child->has_value(); ++attempt) {
      if (store.closing()) return fail(std::string(kClosingText));
      auto started = startTaskDaemon(store, endpoint, stateDir);
      if (!started) {
        lastError = started.error();
        std::this_thread::sleep_for(timings.startRetryPause);
        continue;
      }
      const auto pid = static_cast<std::uint32_t>(started->pid());
      *child = std::move(*started);
      // Only attach and the stopping read the record; a daemon that answers
      // is usable without it.
      (void)writeEndpointFile(stateDir, endpoint, pid);
    }
    if (!child->has_value()) return fail(*lastError);
  }

  for (int probe = 1; probe <= kReadinessProbes; ++probe) {
    if (probeTaskDaemon(store, endpoint)) return success();
    if (probe < kReadinessProbes) std::this_thread::sleep_for(timings.probePause);
  }
  endChild(*child);
  forgetReadyDaemon(store, endpoint);
  return fail(std::string(kNotReady));
}

}  // namespace orvane::desktop
