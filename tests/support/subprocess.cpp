#include "support/subprocess.h"

#include <gtest/gtest.h>

#include "platform/child_run.h"
#include "platform/fd_io.h"
#include "platform/pipe.h"
#include "platform/process_tree.h"
#include "platform/standard_streams.h"

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child to end; false when the deadline passed first.
bool awaitExit(const platform::ChildProcess& child, Clock::time_point deadline) {
  const auto ended = platform::waitReady(child.pidfd(), platform::Direction::read, Context::background(), deadline);
  return ended && *ended;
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
  platform::SpawnOptions options;
  options.program = argv.front();
  options.args = argv;
  if (env) options.environment = environmentEntries(*env);
  // Its own session, so a tree kill at the time-out also finds orphans.
  options.newSession = true;
  platform::ChildIo io;
  io.input = std::move(stdinData);
  io.onStdout = [&result](std::string_view bytes) { result.out.append(bytes); };
  io.onStderr = [&result](std::string_view bytes) { result.err.append(bytes); };
  bool timedOut = false;
  platform::RunRules rules;
  rules.context = Context::withTimeout(Context::background(), timeout);
  rules.onCancel = [&timedOut](const platform::ChildProcess& child) {
    timedOut = true;
    return platform::killProcessTree(child.pid(), child.pidfd());
  };
  // Outputs a descendant keeps open are awaited as long again.
  rules.waitDelay = timeout;
  auto run = platform::ChildRun::start(std::move(options), std::move(io), std::move(rules));
  if (!run) {
    ADD_FAILURE() << "start " << joined(argv) << ": " << run.error().message();
    return result;
  }
  if (const Status ran = run->wait(); !ran && ran.error().is(platform::errWaitDelay())) timedOut = true;
  if (timedOut) {
    ADD_FAILURE() << joined(argv) << " did not finish within " << timeout.count() << " ms; killed";
    (void)platform::killProcessTree(run->process().pid());
  }
  if (const auto& exit = run->exitState()) result.exitCode = exit->signal != 0 ? 128 + exit->signal : exit->code;
  return result;
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv) : BackgroundProcess(std::move(argv), Options{}) {}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, Options options) {
  if (argv.empty()) {
    ADD_FAILURE() << "BackgroundProcess: empty argv";
    return;
  }
  auto in = platform::makePipe();
  auto out = platform::makePipe();
  if (!in || !out) {
    ADD_FAILURE() << "pipe: " << (!in ? in.error() : out.error()).message();
    return;
  }
  platform::SpawnOptions spawn;
  spawn.program = argv.front();
  spawn.args = argv;
  if (options.env) spawn.environment = environmentEntries(*options.env);
  spawn.workingDir = options.workingDir;
  spawn.stdinFd = in->read.get();
  spawn.stdoutFd = out->write.get();
  spawn.stderrFd = platform::kStderrFd;
  spawn.newSession = options.newSession;
  auto child = platform::spawnProcess(spawn);
  if (!child) {
    ADD_FAILURE() << "start " << joined(argv) << ": " << child.error().message();
    return;
  }
  child_ = std::move(*child);
  stdin_ = std::move(in->write);
  stdout_ = std::move(out->read);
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
    char chunk[4096];
    const auto n = platform::readSome(stdout_.get(), chunk, Context::background(), deadline);
    if (!n) {
      if (!n.error().is(platform::errTimeout())) eof_ = true;
      return std::nullopt;
    }
    if (*n == 0) eof_ = true;
    buffer_.append(chunk, *n);
  }
}

bool BackgroundProcess::writeStdin(const std::string& data) {
  return stdin_ && platform::writeAll(stdin_.get(), data).has_value();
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
