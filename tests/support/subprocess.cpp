#include "support/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process_hygiene.h"
#include "platform/process_tree.h"

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the pidfd to become readable (the child ended).
bool awaitExit(const platform::ChildProcess& child, Clock::time_point deadline) {
  pollfd p{child.pidfd(), POLLIN, 0};
  while (true) {
    const int rc = ::poll(&p, 1, millisLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

RunResult runProgram(std::vector<std::string> argv, std::string stdinData,
                     std::optional<std::map<std::string, std::string>> env, std::chrono::milliseconds timeout) {
  RunResult result;
  if (argv.empty()) {
    ADD_FAILURE() << "runProgram: empty argv";
    return result;
  }
  // A program may end before it reads its input: writing the rest must fail
  // with EPIPE, not end this test program.
  platform::applyProcessHygiene();
  Pipe in = makePipe(), out = makePipe(), err = makePipe();
  platform::SpawnOptions options;
  options.program = argv.front();
  options.args = argv;
  if (env) options.environment = environmentEntries(*env);
  options.stdinFd = in.read.get();
  options.stdoutFd = out.write.get();
  options.stderrFd = err.write.get();
  // Its own session, so a tree kill at the time-out also finds orphans.
  options.newSession = true;
  auto child = platform::spawnProcess(options);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (!child) {
    ADD_FAILURE() << "start " << joined(argv) << ": " << child.error().message();
    return result;
  }
  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  if (stdinData.empty()) in.write.reset();

  const auto deadline = Clock::now() + timeout;
  size_t written = 0;
  bool timedOut = false;
  while (out.read || err.read) {
    pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    const int rc = ::poll(fds, 3, millisLeft(deadline));
    if (rc == 0) {
      timedOut = true;
      break;
    }
    if (rc < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (auto [index, target] : {std::pair{0, &result.out}, std::pair{1, &result.err}}) {
      if (fds[index].revents == 0) continue;
      UniqueFd& fd = index == 0 ? out.read : err.read;
      char buffer[65536];
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) target->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) fd.reset();
    }
    if (fds[2].revents != 0) {
      const ssize_t n = ::write(in.write.get(), stdinData.data() + written, stdinData.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinData.size()) in.write.reset();
    }
  }
  in.write.reset();
  if (timedOut || !awaitExit(*child, deadline)) {
    ADD_FAILURE() << joined(argv) << " did not finish within " << timeout.count() << " ms; killed";
    (void)platform::killProcessTree(child->pid(), child->pidfd());
  }
  auto status = child->wait();
  result.exitCode = status ? *status : -1;
  return result;
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv) : BackgroundProcess(std::move(argv), Options{}) {}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, Options options) {
  if (argv.empty()) {
    ADD_FAILURE() << "BackgroundProcess: empty argv";
    return;
  }
  Pipe in = makePipe(), out = makePipe();
  platform::SpawnOptions spawn;
  spawn.program = argv.front();
  spawn.args = argv;
  if (options.env) spawn.environment = environmentEntries(*options.env);
  spawn.workingDir = options.workingDir;
  spawn.stdinFd = in.read.get();
  spawn.stdoutFd = out.write.get();
  spawn.stderrFd = STDERR_FILENO;
  spawn.newSession = options.newSession;
  auto child = platform::spawnProcess(spawn);
  if (!child) {
    ADD_FAILURE() << "start " << joined(argv) << ": " << child.error().message();
    return;
  }
  child_ = std::move(*child);
  stdin_ = std::move(in.write);
  stdout_ = std::move(out.read);
}

BackgroundProcess::~BackgroundProcess() { kill(); }

std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (eof_ || !stdout_) return std::nullopt;
    pollfd p{stdout_.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, millisLeft(deadline));
    if (rc == 0) return std::nullopt;
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    char chunk[4096];
    const ssize_t n = ::read(stdout_.get(), chunk, sizeof chunk);
    if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) eof_ = true;
  }
}

bool BackgroundProcess::writeStdin(const std::string& data) {
  size_t done = 0;
  while (stdin_ && done < data.size()) {
    const ssize_t n = ::write(stdin_.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == data.size();
}

void BackgroundProcess::closeStdin() { stdin_.reset(); }

void BackgroundProcess::signal(int sig) {
  if (!child_.valid() || status_) return;
  if (auto sent = child_.kill(sig); !sent) ADD_FAILURE() << "signal " << sig << ": " << sent.error().message();
}

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || !child_.valid()) return status_;
  if (!awaitExit(child_, Clock::now() + timeout)) return std::nullopt;
  if (auto status = child_.wait()) status_ = *status;
  return status_;
}

void BackgroundProcess::kill() {
  if (!child_.valid() || status_) return;
  if (auto killed = platform::killProcessTree(child_.pid(), child_.pidfd()); !killed)
    ADD_FAILURE() << "kill process tree " << child_.pid() << ": " << killed.error().message();
  if (auto status = child_.wait()) status_ = *status;
}

}  // namespace orvane::testing
