#pragma once
// Running programs from tests: one-shot runs with captured output, and
// background programs whose output lines a test reads as they come.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/process.h"

namespace orvane::testing {

struct RunResult {
  int exitCode = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (a path or a name on PATH) with `stdinData` on its standard
// input and both outputs captured. `env` replaces the environment when
// given. At the timeout the program's tree is killed and the running test
// fails (ADD_FAILURE) naming the program.
RunResult runProgram(std::vector<std::string> argv, std::string stdinData = "",
                     std::optional<std::map<std::string, std::string>> env = std::nullopt,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program running while the test talks to it. Its standard output is read
// line by line; standard error passes through to the test's. The destructor
// kills its whole tree and waits for it.
class BackgroundProcess {
 public:
  struct Options {
    std::optional<std::map<std::string, std::string>> env{};
    std::string workingDir{};
    bool newSession = true;
  };

  BackgroundProcess(std::vector<std::string> argv, Options options);
  explicit BackgroundProcess(std::vector<std::string> argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // False (with the test failed) when the program could not be started.
  bool started() const { return child_.valid(); }
  pid_t pid() const { return child_.pid(); }

  // The next line of standard output without its newline; nullopt at end of
  // output or when `timeout` passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes to the program's standard input; closeStdin() sends end of input.
  bool writeStdin(const std::string& data);
  void closeStdin();

  void signal(int sig);
  // The exit status (exit code or 128 + signal); nullopt when the program is
  // still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Kills the whole tree and waits.
  void kill();

 private:
  platform::ChildProcess child_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> status_;
};

// The environment map as "KEY=VALUE" entries.
std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& env);

}  // namespace orvane::testing
