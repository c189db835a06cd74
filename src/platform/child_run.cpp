#include "platform/child_run.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/gofmt.h"
#include "platform/unique_fd.h"
#include "platform/process_info.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadChunk = 64 * 1024;
// How often output files are read while the child runs.
constexpr int kOutputFilePollMs = 50;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> makePipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno(sprintf("pipe: %s", std::strerror(errno)), errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// An unnamed file in `folder` that a child writes its output to: gone with
// the last descriptor, never seen by anybody else.
Result<UniqueFd> makeOutputFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, removed at once.
    std::string path = folder + "/output-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) return fail(Error::fromErrno(sprintf("create output file: %s", std::strerror(errno)), errno));
  return UniqueFd(fd);
}

// The output written to a file since `offset`, handed to the sink; what was
// read is released (best effort), so a long run keeps little on disk.
void drainOutputFile(const UniqueFd& fd, off_t& offset, const OutputSink& sink) {
  if (!fd) return;
  char buffer[kReadChunk];
  const off_t from = offset;
  while (true) {
    ssize_t n;
    do n = ::pread(fd.get(), buffer, sizeof buffer, offset);
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    offset += n;
    sink(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  if (offset > from) (void)::fallocate(fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, offset);
}

// A write that turns a reader's absence into EPIPE without raising SIGPIPE in
// this process, whatever its disposition: the signal is blocked for the call
// and a SIGPIPE it raised is consumed.
ssize_t writeWithoutSigpipe(int fd, std::string_view data) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t n;
  do n = ::write(fd, data.data(), data.size());
  while (n < 0 && errno == EINTR);
  const int err = errno;
  if (n < 0 && err == EPIPE && !alreadyPending) {
    const timespec zero{};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = err;
  return n;
}

// How the child behind the pidfd ended, without reaping it.
std::optional<ExitState> peekExit(int pidfd) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0)
    return std::nullopt;
  ExitState state;
  if (info.si_code == CLD_EXITED) {
    state.code = info.si_status;
  } else {
    state.signal = info.si_status;
    state.coreDumped = info.si_code == CLD_DUMPED;
  }
  return state;
}

Status killChild(const ChildProcess& child) {
  auto sent = child.kill(SIGKILL);
  if (!sent && sent.error().isErrno(ESRCH)) return fail(errProcessDone());
  return sent;
}

int millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

const Error& errProcessDone() {
  static const Error error("os: process already finished");
  return error;
}

const Error& errWaitDelay() {
  static const Error error("exec: WaitDelay expired before I/O complete");
  return error;
}

std::string ExitState::text() const {
  if (signal == 0) return sprintf("exit status %d", code);
  // glibc's descriptions are Go's signal names with a capital letter.
  std::string name = ::sigdescr_np(signal) != nullptr ? ::sigdescr_np(signal) : sprintf("signal %d", signal);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return "signal: " + name + (coreDumped ? " (core dumped)" : "");
}

struct ChildRun::State {
  ChildProcess child;
  RunRules rules;
  OutputSink onStdout;
  OutputSink onStderr;
  std::string input;
  std::size_t inputWritten = 0;
  int inputError = 0;
  UniqueFd inputFd;
  UniqueFd stdoutFd;
  UniqueFd stderrFd;
  // Output files (ChildIo::outputFolder) and how far each was read.
  UniqueFd stdoutFile;
  UniqueFd stderrFile;
  off_t stdoutRead = 0;
  off_t stderrRead = 0;
  bool waited = false;
  Status result;
  std::optional<ExitState> exit;

  bool outputsOpen() const { return inputFd.valid() || stdoutFd.valid() || stderrFd.valid(); }

  void closeOutputs() {
    inputFd.reset();
    stdoutFd.reset();
    stderrFd.reset();
  }

  void collectExit() {
    if (!exit) exit = peekExit(child.pidfd());
    (void)child.wait();
    if (!exit) {
      // Only when the status could not be read before reaping.
      exit = ExitState{};
    }
  }

  void writeInput() {
    const ssize_t n = writeWithoutSigpipe(inputFd.get(), std::string_view(input).substr(inputWritten));
    if (n > 0) inputWritten += static_cast<std::size_t>(n);
    // A child that stops reading (EPIPE) simply gets no more input.
    if (n < 0 && errno != EAGAIN) inputError = errno;
    if ((n < 0 && errno != EAGAIN) || inputWritten == input.size()) inputFd.reset();
  }

  void readOutput(UniqueFd& fd, const OutputSink& sink) {
    char buffer[kReadChunk];
    ssize_t n;
    do n = ::read(fd.get(), buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
      sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EAGAIN) {
      fd.reset();
    }
  }

  void drainOutputFiles() {
    drainOutputFile(stdoutFile, stdoutRead, onStdout);
    drainOutputFile(stderrFile, stderrRead, onStderr);
  }

  Status cancel() {
    return rules.onCancel ? rules.onCancel(child) : killChild(child);
  }

  Status run();
};

Status ChildRun::State::run() {
  const auto delay = rules.waitDelay;
  bool waitWithoutLimit = delay.count() <= 0;
  bool cancelled = false;
  std::optional<Error> cancelError;
  std::optional<Clock::time_point> deadline;
  bool delayExpired = false;

  while (!exit || outputsOpen()) {
    if (deadline && Clock::now() >= *deadline) {
      if (!exit) (void)child.kill(SIGKILL);
      delayExpired = outputsOpen();
      closeOutputs();
      if (!exit) collectExit();
      break;
    }
    std::vector<pollfd> fds;
    const auto watch = [&fds](int fd, short events) {
      fds.push_back(pollfd{fd, events, 0});
      return fds.size() - 1;
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t exitSlot = exit ? kNone : watch(child.pidfd(), POLLIN);
    const std::size_t contextSlot = exit || cancelled ? kNone : watch(rules.context.wakeFd(), POLLIN);
    const std::size_t inputSlot = inputFd ? watch(inputFd.get(), POLLOUT) : kNone;
    const std::size_t stdoutSlot = stdoutFd ? watch(stdoutFd.get(), POLLIN) : kNone;
    const std::size_t stderrSlot = stderrFd ? watch(stderrFd.get(), POLLIN) : kNone;
    int timeout = deadline ? millisUntil(*deadline) : -1;
    if (stdoutFile || stderrFile) timeout = timeout < 0 ? kOutputFilePollMs : std::min(timeout, kOutputFilePollMs);
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Cannot go on watching: do not leave the child behind unreaped.
      (void)child.kill(SIGKILL);
      closeOutputs();
      if (!exit) collectExit();
      return fail(Error::fromErrno(sprintf("poll: %s", std::strerror(err)), err));
    }
    const auto ready = [&fds](std::size_t slot) { return slot != kNone && fds[slot].revents != 0; };

    if (ready(exitSlot)) {
      collectExit();
      if (!deadline && !waitWithoutLimit) deadline = Clock::now() + delay;
    } else if (ready(contextSlot)) {
      cancelled = true;
      // A child that ended meanwhile needs no hook.
      if (!pidfdExited(child.pidfd())) {
        if (auto ended = cancel(); ended) {
          cancelError = rules.context.err();
        } else if (!ended.error().is(errProcessDone())) {
          cancelError = errorf("exec: canceling Cmd: %w", ended.error());
          waitWithoutLimit = true;
        }
        if (!waitWithoutLimit) deadline = Clock::now() + delay;
      }
    }
    if (ready(inputSlot)) writeInput();
    if (ready(stdoutSlot)) readOutput(stdoutFd, onStdout);
    if (ready(stderrSlot)) readOutput(stderrFd, onStderr);
    drainOutputFiles();
  }
  // What the child wrote before it ended.
  drainOutputFiles();

  if (!exit->success()) return fail(exit->text());
  if (cancelError) return fail(*cancelError);
  if (delayExpired) return fail(errWaitDelay());
  return {};
}

ChildRun::ChildRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildRun::ChildRun(ChildRun&&) noexcept = default;
ChildRun& ChildRun::operator=(ChildRun&&) noexcept = default;

ChildRun::~ChildRun() {
  if (!state_ || state_->waited || !state_->child.valid()) return;
  (void)state_->child.kill(SIGKILL);
  (void)state_->child.wait();
}

Result<ChildRun> ChildRun::start(SpawnOptions spawn, ChildIo io, RunRules rules) {
  if (auto ended = rules.context.err()) return fail(*ended);
  auto state = std::make_unique<State>();
  std::optional<Pipe> input, output, errors;
  if (io.input) {
    auto pipe = makePipe();
    if (!pipe) return fail(pipe.error());
    input = std::move(*pipe);
    spawn.stdinFd = input->read.get();
  }
  UniqueFd stdoutFile, stderrFile;
  const bool throughFiles = !io.outputFolder.empty();
  if (io.onStdout && throughFiles) {
    auto file = makeOutputFile(io.outputFolder);
    if (!file) return fail(file.error());
    stdoutFile = std::move(*file);
    spawn.stdoutFd = stdoutFile.get();
  } else if (io.onStdout) {
    auto pipe = makePipe();
    if (!pipe) return fail(pipe.error());
    output = std::move(*pipe);
    spawn.stdoutFd = output->write.get();
  }
  if (io.stderrToStdout) {
    spawn.stderrFd = spawn.stdoutFd;
  } else if (io.onStderr && throughFiles) {
    auto file = makeOutputFile(io.outputFolder);
    if (!file) return fail(file.error());
    stderrFile = std::move(*file);
    spawn.stderrFd = stderrFile.get();
  } else if (io.onStderr) {
    auto pipe = makePipe();
    if (!pipe) return fail(pipe.error());
    errors = std::move(*pipe);
    spawn.stderrFd = errors->write.get();
  }

  auto child = spawnProcess(spawn);
  if (!child) return fail(child.error());
  state->child = std::move(*child);
  state->rules = std::move(rules);
  if (input) {
    state->input = std::move(*io.input);
    state->inputFd = std::move(input->write);
    ::fcntl(state->inputFd.get(), F_SETFL, O_NONBLOCK);
    if (state->input.empty()) state->inputFd.reset();
  }
  if (output) {
    state->stdoutFd = std::move(output->read);
    state->onStdout = std::move(io.onStdout);
  }
  if (errors) {
    state->stderrFd = std::move(errors->read);
    state->onStderr = std::move(io.onStderr);
  }
  if (stdoutFile) {
    state->stdoutFile = std::move(stdoutFile);
    state->onStdout = std::move(io.onStdout);
  }
  if (stderrFile) {
    state->stderrFile = std::move(stderrFile);
    state->onStderr = std::move(io.onStderr);
  }
  return ChildRun(std::move(state));
}

const ChildProcess& ChildRun::process() const { return state_->child; }

const std::optional<ExitState>& ChildRun::exitState() const { return state_->exit; }

std::optional<std::string> ChildRun::inputFailure() const {
  if (state_->inputError != 0) return std::string(std::strerror(state_->inputError));
  if (state_->inputWritten < state_->input.size()) return std::string("standard input was closed before all was written");
  return std::nullopt;
}

Status ChildRun::wait() {
  State& state = *state_;
  if (!state.waited) {
    state.result = state.run();
    state.waited = true;
  }
  return state.result;
}

}  // namespace orvane::platform
