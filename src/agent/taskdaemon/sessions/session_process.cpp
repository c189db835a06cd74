#include "agent/taskdaemon/sessions/session_process.h"

#include <chrono>
#include <climits>
#include <filesystem>

#include "agent/taskdaemon/launcher/launcher.h"
#include "common/gofmt.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"

namespace orvane::taskdaemon {
namespace {

// How long a tree may take to disappear once the kill has returned.
constexpr auto kStopSettle = std::chrono::seconds(5);

bool validPid(std::int64_t pid) { return pid > 1 && pid <= INT_MAX; }

}  // namespace

bool processAlive(std::int64_t pid) { return validPid(pid) && platform::isProcessAlive(static_cast<pid_t>(pid)); }

bool sessionHostArgvMatches(const std::vector<std::string>& argv, std::string_view sessionId,
                            std::string_view version) {
  if (argv.empty() || sessionId.empty()) return false;
  if (std::filesystem::path(argv.front()).filename() != kSessionHostProgramName) return false;
  if (!argvHasOption(argv, "--session-id", sessionId)) return false;
  return version.empty() || argvHasOption(argv, "--orvane-version", version);
}

SessionHostIdentity inspectSessionHost(std::int64_t pid, std::string_view sessionId, std::string_view version,
                                       int knownPidfd) {
  SessionHostIdentity identity;
  if (!validPid(pid) || sessionId.empty()) return identity;
  auto process = platform::inspectOwnProcess(static_cast<pid_t>(pid), knownPidfd);
  if (!process) return identity;
  identity.anyVersion = sessionHostArgvMatches(process->argv, sessionId, "");
  identity.thisVersion = identity.anyVersion && sessionHostArgvMatches(process->argv, sessionId, version);
  if (identity.anyVersion) identity.pidfd = std::move(process->pidfd);
  return identity;
}

bool sessionHostIdentityMatches(std::int64_t pid, std::string_view sessionId, std::string_view version) {
  return inspectSessionHost(pid, sessionId, version).thisVersion;
}

Status stopSessionProcess(std::optional<SessionProcessHandle> handle, std::int64_t pid, std::string_view sessionId,
                          std::string_view version) {
  if (pid <= 0 && handle) pid = handle->pid;
  if (pid <= 0) return {};
  const int known = handle && handle->pid == pid ? handle->pidfd : -1;
  const SessionHostIdentity identity = inspectSessionHost(pid, sessionId, version, known);
  if (!identity.thisVersion) {
    return fail(sprintf("refusing to terminate PID %d because it is not verified as session %q", pid, sessionId));
  }
  const auto root = static_cast<pid_t>(pid);
  const Status killed = platform::killProcessTree(root, identity.pidfd.get());
  if (platform::waitPidfdExit(identity.pidfd.get(), kStopSettle)) return {};
  if (!killed) return fail(errorf("taskkill could not stop session process tree %d: %w", pid, killed.error()));
  return fail(sprintf("session process tree %d is still running after taskkill", pid));
}

std::vector<int> sessionDescendantPIDs(std::int64_t pid) {
  if (!validPid(pid)) return {};
  const std::vector<pid_t> found = platform::descendants(static_cast<pid_t>(pid));
  return {found.begin(), found.end()};
}

}  // namespace orvane::taskdaemon
