#pragma once
// Process identity of session hosts: liveness, the proof that a process is
// the host of one particular session before it is trusted or ended, the end
// of a host's whole tree, and the descendants of a process.

#include "platform/process_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {

// The base name of the session host program on every host's command line.
inline constexpr std::string_view kSessionHostProgramName = "orvane-session-host";

// Identifiers of 1 or less are not alive; a process of another user (which
// cannot be signalled) counts as alive.
bool processAlive(std::int64_t pid);

// The argument vector of the host of `sessionId`: argv[0] has the base name
// "orvane-session-host", an element "--session-id" is followed by exactly
// the session id and, when `version` is not empty, an element
// "--orvane-version" by exactly the version. Elements are compared whole, so
// "s1" never matches the host of "s10".
bool sessionHostArgvMatches(const std::vector<std::string>& argv, std::string_view sessionId,
                            std::string_view version);

// A live process of this user checked against a session. The pidfd was
// taken before the check, so whatever acts through it acts on the process
// that was checked, never on a later owner of the pid.
struct SessionHostIdentity {
  UniqueFd pidfd;            // set when anyVersion holds
  bool anyVersion = false;   // the host of this session, of any daemon version
  bool thisVersion = false;  // and of `version` (always, when it is empty)
};
// `knownPidfd` (when not -1) is a pidfd of `pid` the caller already holds
// (its own child); it is duplicated rather than opened anew.
SessionHostIdentity inspectSessionHost(std::int64_t pid, std::string_view sessionId, std::string_view version,
                                       int knownPidfd = -1);
// The identity check alone (an empty version: any version).
bool sessionHostIdentityMatches(std::int64_t pid, std::string_view sessionId, std::string_view version);

// A process the caller holds: its own child, or an adopted host.
struct SessionProcessHandle {
  pid_t pid = 0;
  int pidfd = -1;
};

// Ends the tree of a verified session host. A pid of 0 or less is taken from
// the handle; still none: success. A process that is not the host of the
// session (of `version`, when not empty) is refused and left alone.
Status stopSessionProcess(std::optional<SessionProcessHandle> handle, std::int64_t pid,
                          std::string_view sessionId, std::string_view version);

// Every descendant of `pid` by parent links, children before their
// children, the root excluded; empty for a root below 2.
std::vector<int> sessionDescendantPIDs(std::int64_t pid);

}  // namespace orvane::taskdaemon
