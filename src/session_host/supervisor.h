#pragma once
// The main thread's watch over the program: its own end, or a STOP that ends
// its whole process tree, decides the host's exit status.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "platform/process.h"
#include "session_host/host_state.h"

namespace orvane::session_host {

inline constexpr std::string_view kRetryLine = "could not confirm Agent process-tree termination; retrying\n";

// The started program as supervision sees it. Statuses are exit codes, or
// 128 + the signal for a program ended by a signal.
class ProgramHandle {
 public:
  virtual ~ProgramHandle() = default;
  // Without waiting: nullopt while it runs; an error when its state cannot be read.
  virtual Result<std::optional<int>> tryWait() = 0;
  // Until it ends.
  virtual Result<int> wait() = 0;
  // Ends the program and every process of its tree.
  virtual Status killTree() = 0;
};

// The program of the host: a child of this process, not yet waited for (so
// its identifier cannot be reused while the tree kill runs).
class ChildProgram final : public ProgramHandle {
 public:
  explicit ChildProgram(pid_t pid) : pid_(pid) {}
  Result<std::optional<int>> tryWait() override;
  Result<int> wait() override;
  Status killTree() override;

 private:
  pid_t pid_;
};

struct SupervisionTiming {
  std::chrono::milliseconds checkPeriod{100};
  std::chrono::milliseconds stopRetryPeriod{250};
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
  std::function<void(std::string_view)> writeError;      // default: standard error
};

// Runs until the program's end is settled and returns the host's exit status:
// the program's own status capped at 0x7FFFFFFF, 0 after a STOP, 1 when the
// program's state cannot be read.
int superviseProgram(HostState& state, ProgramHandle& program, SupervisionTiming timing = {});

}  // namespace orvane::session_host
