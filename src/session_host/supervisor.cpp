#include "session_host/supervisor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/gofmt.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace orvane::session_host {
namespace {

constexpr int kMaxExitStatus = 0x7FFFFFFF;

// An unusable state counts as a stop request.
bool stopRequested(HostState& state) {
  const auto guard = state.lock();
  return !guard.usable() || guard->stopRequested;
}

void markExited(HostState& state) {
  const auto guard = state.lock();
  if (guard.usable()) guard->exited = true;
}

}  // namespace

Result<std::optional<int>> ChildProgram::tryWait() {
  int status = 0;
  pid_t rc;
  do rc = ::waitpid(pid_, &status, WNOHANG);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(Error::fromErrno(sprintf("wait for program %d", pid_), errno));
  if (rc == 0) return std::optional<int>();
  return std::optional<int>(platform::exitStatusFromWaitStatus(status));
}

Result<int> ChildProgram::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0)
    if (errno != EINTR) return fail(Error::fromErrno(sprintf("wait for program %d", pid_), errno));
  return platform::exitStatusFromWaitStatus(status);
}

Status ChildProgram::killTree() { return platform::killProcessTree(pid_); }

int superviseProgram(HostState& state, ProgramHandle& program, SupervisionTiming timing) {
  if (!timing.sleep) timing.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!timing.writeError)
    timing.writeError = [](std::string_view text) { [[maybe_unused]] auto n = ::write(2, text.data(), text.size()); };

  while (true) {
    if (!stopRequested(state)) {
      const auto ended = program.tryWait();
      if (!ended) return 1;
      if (!*ended) {
        timing.sleep(timing.checkPeriod);
        continue;
      }
      markExited(state);
      return std::clamp(**ended, 0, kMaxExitStatus);
    }
    if (program.killTree()) {
      if (program.wait()) {
        markExited(state);
        return 0;
      }
      timing.sleep(timing.stopRetryPeriod);
      continue;
    }
    const auto ended = program.tryWait();
    if (ended && *ended) {
      markExited(state);
      return 0;
    }
    timing.writeError(kRetryLine);
    timing.sleep(timing.stopRetryPeriod);
  }
}

}  // namespace orvane::session_host
