#pragma once
// Running one child to its end: the run feeds the child's standard input,
// reads its outputs into sinks, answers the end of a cancellation context
// with a hook, and stops waiting for outputs that a descendant keeps open
// once a wait delay has passed. Everything happens on the thread that waits.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "platform/process.h"

namespace orvane::platform {

// Receives output bytes as they arrive, on the waiting thread.
using OutputSink = std::function<void(std::string_view)>;

// Ends a child whose context ended while it ran. Success means the child has
// ended or is ending; errProcessDone() that it had ended already; any other
// failure leaves the child running, and the run then waits for it and its
// outputs without limit.
using CancelHook = std::function<Status(const ChildProcess&)>;

const Error& errProcessDone();  // "os: process already finished"
const Error& errWaitDelay();    // "exec: WaitDelay expired before I/O complete"

struct ChildIo {
  // Written to standard input, which is then closed; nullopt leaves standard
  // input to the spawn options.
  std::optional<std::string> input;
  // Set: the stream is read through a pipe into the sink. Unset: the stream
  // goes where the spawn options send it.
  OutputSink onStdout;
  OutputSink onStderr;
  // Standard error goes wherever standard output goes (one pipe, in order).
  bool stderrToStdout = false;
  // Not empty: the streams with a sink go to unnamed files in this folder
  // instead of pipes, read as they grow. A child whose reader went away (its
  // parent died) then never meets a closed pipe, so it is not killed by
  // SIGPIPE; output that descendants write after the child ended is not
  // awaited.
  std::string outputFolder;
};

struct RunRules {
  // Its end cancels the child (the hook runs once, while the child runs).
  Context context;
  // Unset: SIGKILL to the child alone.
  CancelHook onCancel;
  // How long the outputs are awaited after the child ended (or after the
  // hook returned, when the context ended first); zero waits without limit.
  std::chrono::milliseconds waitDelay{0};
};

// How a child ended.
struct ExitState {
  int code = -1;  // the exit code, -1 when a signal ended it
  int signal = 0;
  bool coreDumped = false;

  bool success() const { return code == 0; }
  // "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string text() const;
};

class ChildRun {
 public:
  // Starts the program of `spawn` with the pipes `io` asks for (they replace
  // the spawn options' descriptors of those streams). A context that has
  // already ended starts nothing and gives its error.
  static Result<ChildRun> start(SpawnOptions spawn, ChildIo io, RunRules rules);

  ChildRun(ChildRun&&) noexcept;
  ChildRun& operator=(ChildRun&&) noexcept;
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  // A child that was never waited for is killed and reaped.
  ~ChildRun();

  const ChildProcess& process() const;

  // Waits until the child has ended and its outputs are read, by these rules:
  // - the context ends while the child runs: the hook runs once; after a
  //   successful hook the run reports the child's failure, or the context's
  //   error when the child still exited with 0; a failing hook's error is
  //   reported (as "exec: canceling Cmd: ...") unless the child failed itself;
  // - the outputs are awaited for the wait delay; when it expires the child
  //   (if it still runs) is killed, the pipes are closed, and a run that would
  //   otherwise have succeeded reports errWaitDelay();
  // - a child that exits with a non-zero status reports ExitState::text().
  // Later calls return the same result.
  Status wait();
  // Set once wait() has seen the child end.
  const std::optional<ExitState>& exitState() const;
  // After wait(): why the input was not written whole (the write's system
  // error text), nullopt when it was or when there was none.
  std::optional<std::string> inputFailure() const;

 private:
  struct State;
  explicit ChildRun(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::platform
