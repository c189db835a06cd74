#pragma once
// Reading other processes from /proc and opening pidfds on them.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

// This process's own identifier.
pid_t currentProcessId();

// kill(pid, 0) succeeds or fails with EPERM, and the process is not a
// zombie. Identifiers of 0 or less are not alive.
bool isProcessAlive(pid_t pid);

// /proc/<pid>/cmdline split on NUL: the argument list as the process holds it.
Result<std::vector<std::string>> readProcessArgv(pid_t pid);
// /proc/<pid>/exe: the path of the program the process runs, as the kernel
// reports it (" (deleted)" appended once that file was removed or replaced).
Result<std::string> readProcessExecutable(pid_t pid);
// The real uid of the process.
Result<uid_t> processUid(pid_t pid);
Result<pid_t> parentPid(pid_t pid);

// Fields of /proc/<pid>/stat that the tree functions need.
struct ProcessStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t processGroup = 0;
  pid_t session = 0;
};
Result<ProcessStat> readProcessStat(pid_t pid);
// Every process of /proc that could be read.
std::vector<ProcessStat> listProcesses();

// Every descendant of `root` by parent links, children before their
// children, root excluded; empty when root < 2.
std::vector<pid_t> descendants(pid_t root);

// pidfd_open(2); also works for processes this program did not start.
Result<UniqueFd> openPidfd(pid_t pid);
// pidfd_send_signal(2).
Status signalPidfd(int pidfd, int sig);
// True once the process behind the pidfd has ended (zombie or reaped).
bool pidfdExited(int pidfd);
// Waits up to `limit` for the process behind the pidfd to end; true once it
// has.
bool waitPidfdExit(int pidfd, std::chrono::milliseconds limit);

// A live process of this program's user with its argument list, read while a
// pidfd held it: whatever acts through the pidfd acts on the process that
// was read, never on a later owner of the pid. `knownPidfd` (when not -1) is
// a pidfd of `pid` the caller already holds (its own child); it is
// duplicated rather than opened anew. None when the process is gone, cannot
// be read, or belongs to another user.
struct OwnProcess {
  UniqueFd pidfd;
  std::vector<std::string> argv;
};
std::optional<OwnProcess> inspectOwnProcess(pid_t pid, int knownPidfd = -1);

}  // namespace orvane::platform
