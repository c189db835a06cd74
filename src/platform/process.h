#pragma once
// Starting child processes (posix_spawn) and owning them through a pidfd.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

struct SpawnOptions {
  // A path, or a name looked up on PATH (of `environment` when given).
  std::string program;
  // The whole argv, argv[0] included; empty means { program }.
  std::vector<std::string> args;
  // "KEY=VALUE" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Empty keeps this process's working directory.
  std::string workingDir;
  // Descriptors for the child's 0, 1, 2; -1 gives /dev/null. They are
  // duplicated, the caller keeps and closes its own.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // setsid() in the child (session hosts, runtimes, the daemon).
  bool newSession = false;
  // A process group of its own (helpers); ignored with newSession.
  bool newProcessGroup = false;
  // When set, the program run is this open file (a verified download), not
  // whatever a path names by the time it starts: the child gets it as its
  // descriptor 3, without close-on-exec so that an interpreter can still
  // read a script through it, and executes that. `program` then only names
  // it in errors and as argv[0].
  int programFd = -1;
  // The program and everything it starts end with this process, however
  // this process ends (and when the ChildProcess is dropped unreaped): it
  // runs under a guard (platform/process_guard.h) that the returned
  // ChildProcess stands for, whose exit mirrors the program's. Not together
  // with programFd.
  bool endWithParent = false;
};

// A started child. Move-only; owns a pidfd of the child. The destructor
// neither kills nor waits: whoever keeps the child must wait for it. A child
// started with endWithParent also holds its guard's lifeline: dropping it
// ends the child's whole tree.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd lifeline = {})
      : pid_(pid), pidfd_(std::move(pidfd)), lifeline_(std::move(lifeline)) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Readable (poll) once the child has ended; -1 when there is no child.
  int pidfd() const { return pidfd_.get(); }
  bool valid() const { return pid_ > 0; }
  // True once wait() or tryWait() has collected the child's status.
  bool reaped() const { return status_.has_value(); }

  // Blocks until the child ends; its status as exitStatusFromWaitStatus.
  // Later calls return the same status.
  Result<int> wait();
  // The status when the child has ended, nullopt while it runs (or when
  // the status cannot be read).
  std::optional<int> tryWait();
  // Sends `sig` through the pidfd (never hits a reused pid).
  Status kill(int sig) const;
  // Ends the child at once (SIGKILL through the pidfd).
  Status killNow() const;

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd lifeline_;
  std::optional<int> status_;
};

Result<ChildProcess> spawnProcess(const SpawnOptions& options);

// The exit code of a waitpid status, or 128 + the signal number.
int exitStatusFromWaitStatus(int waitStatus);

// Waiting for a child known only by its pid (the program a pseudo terminal
// started). The status as exitStatusFromWaitStatus; errors carry errno.
// Without blocking: nullopt while it runs.
Result<std::optional<int>> tryWaitChild(pid_t pid);
// Until it ends.
Result<int> waitChild(pid_t pid);

}  // namespace orvane::platform
