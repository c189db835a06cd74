#pragma once
// A child that cannot outlive this process: the program runs under a small
// guard process forked from this one. The guard is the subreaper of
// everything the program starts, so no descendant can slip away to init; it
// watches a pipe that only this process holds open, and when that pipe
// closes (this process ended, however it ended, or gave the child up) it
// kills the program with every descendant. When the program ends on its
// own, the guard ends whatever it left running and exits as the program did
// (the same exit code, or the same signal). Used through
// SpawnOptions::endWithParent.

#include <sys/types.h>

#include "common/error.h"
#include "platform/process.h"

namespace orvane::platform {

// Everything the guard needs, prepared before the fork (only async-signal-
// safe calls run in the child).
struct GuardedLaunch {
  const char* path = nullptr;  // the program, resolved
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdinFd = -1;  // -1: /dev/null
  int stdoutFd = -1;
  int stderrFd = -1;
  const char* workingDir = nullptr;  // null: this process's own
  bool newSession = false;
  bool newProcessGroup = false;
};

// Starts the guard and, under it, the program. Fails as a start does when
// the program cannot be executed ("fork/exec <path>: ...", "chdir <dir>:
// ..."), with nothing left running.
Result<ChildProcess> spawnGuarded(const GuardedLaunch& launch);

}  // namespace orvane::platform
