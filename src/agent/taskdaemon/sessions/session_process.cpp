#include "agent/taskdaemon/sessions/session_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>

#include "common/gofmt.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"

namespace orvane::taskdaemon {
namespace {

// How long a tree may take to disappear once the kill has returned.
constexpr auto kStopSettle = std::chrono::seconds(5);

bool validPid(std::int64_t pid) { return pid > 1 && pid <= INT_MAX; }

bool hasOption(const std::vector<std::string>& argv, std::string_view name, std::string_view value) {
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] == name && argv[i + 1] == value) return true;
  }
  return false;
}

Result<UniqueFd> pidfdOf(pid_t pid, int knownPidfd) {
  if (knownPidfd < 0) return platform::openPidfd(pid);
  UniqueFd copy(::fcntl(knownPidfd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail(Error::fromErrno("duplicate pidfd", errno));
  return copy;
}

// True once the process behind the pidfd has ended, waiting up to `limit`.
bool endsWithin(int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool processAlive(std::int64_t pid) { return validPid(pid) && platform::isProcessAlive(static_cast<pid_t>(pid)); }

bool sessionHostArgvMatches(const std::vector<std::string>& argv, std::string_view sessionId,
                            std::string_view version) {
  if (argv.empty() || sessionId.empty()) return false;
  if (std::filesystem::path(argv.front()).filename() != kSessionHostProgramName) return false;
  if (!hasOption(argv, "--session-id", sessionId)) return false;
  return version.empty() || hasOption(argv, "--orvane-version", version);
}

SessionHostIdentity inspectSessionHost(std::int64_t pid, std::string_view sessionId, std::string_view version,
                                       int knownPidfd) {
  SessionHostIdentity identity;
  if (!validPid(pid) || sessionId.empty()) return identity;
  const auto id = static_cast<pid_t>(pid);
  auto pidfd = pidfdOf(id, knownPidfd);
  if (!pidfd) return identity;
  const auto argv = platform::readProcessArgv(id);
  const auto uid = platform::processUid(id);
  // Still running after the reads: they were of the process the pidfd holds.
  if (!argv || !uid || platform::pidfdExited(pidfd->get()) || *uid != ::getuid()) return identity;
  identity.anyVersion = sessionHostArgvMatches(*argv, sessionId, "");
  identity.thisVersion = identity.anyVersion && sessionHostArgvMatches(*argv, sessionId, version);
  if (identity.anyVersion) identity.pidfd = std::move(*pidfd);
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
  if (endsWithin(identity.pidfd.get(), kStopSettle)) return {};
  if (!killed) return fail(errorf("taskkill could not stop session process tree %d: %w", pid, killed.error()));
  return fail(sprintf("session process tree %d is still running after taskkill", pid));
}

std::vector<int> sessionDescendantPIDs(std::int64_t pid) {
  if (!validPid(pid)) return {};
  const std::vector<pid_t> found = platform::descendants(static_cast<pid_t>(pid));
  return {found.begin(), found.end()};
}

}  // namespace orvane::taskdaemon
