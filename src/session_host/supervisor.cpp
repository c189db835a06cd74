#include "session_host/supervisor.h"

#include <algorithm>
#include <thread>

#include "common/gofmt.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/standard_streams.h"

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
  auto status = platform::tryWaitChild(pid_);
  if (!status) return fail(Error::fromErrno(sprintf("wait for program %d", pid_), status.error().errnum()));
  return *status;
}

Result<int> ChildProgram::wait() {
  auto status = platform::waitChild(pid_);
  if (!status) return fail(Error::fromErrno(sprintf("wait for program %d", pid_), status.error().errnum()));
  return *status;
}

Status ChildProgram::killTree() { return platform::killProcessTree(pid_); }

int superviseProgram(HostState& state, ProgramHandle& program, SupervisionTiming timing) {
  if (!timing.sleep) timing.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!timing.writeError)
    timing.writeError = [](std::string_view text) { (void)platform::writeFully(platform::kStderrFd, text); };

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
