#pragma once
// Ending whole process trees (the stand-in for taskkill /PID n /T /F).

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::platform {

// Freezes the tree of `root` (SIGSTOP to it and every descendant, rescanning
// until no new member appears), then SIGKILLs every member, and repeats until
// none is left. Orphans whose process group or session is one that root
// leads are members too. Gives up after about 5 s with an error naming the
// survivors. Fails with "process <pid> not found" when root does not exist.
// Zombies count as ended (their parent reaps them).
Status killProcessTree(pid_t root);
// The same for a root known by a pidfd the caller holds (its own child, or a
// process it verified), so the root can never be a reused pid.
Status killProcessTree(pid_t root, int rootPidfd);

using ProcessVerifier = std::function<bool(const std::vector<std::string>& argv, uid_t uid)>;

// Ends the tree of a process this program did not start, but only when
// `verify` accepts its argv and uid: opens a pidfd first, reads argv and uid
// through /proc while the pidfd shows the same process alive, calls verify,
// and kills through the pidfd. Returns false, touching nothing, when the
// process does not exist, cannot be read, or is refused by verify; true once
// its tree has ended; an error when the kill fails.
Result<bool> killVerifiedProcess(pid_t pid, const ProcessVerifier& verify);

// Ends the single process `pid` (SIGKILL through a pidfd, then waits up to
// 2 s for it to end) only when it is this user's and runs `executable`, the
// same path or that file since replaced ("<path> (deleted)"): the program is
// compared, never a command line a process can set as it likes. False,
// touching nothing, when the process does not exist, cannot be read or runs
// another program; an error when signalling fails or it does not end.
Result<bool> killProcessRunning(pid_t pid, std::string_view executable);

}  // namespace orvane::platform
