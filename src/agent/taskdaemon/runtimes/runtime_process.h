#pragma once
// What runtimes need of processes and the network: the identity check of a
// runtime process this daemon did not start, the tree stop, the reserved
// loopback port, the port probe and the health request.

#include "platform/process_info.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/tcp.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {

// The agent program's base name, whose command lines also carry the version.
inline constexpr std::string_view kAgentProgramName = "orvane-agent";

// The argument vector of a runtime process: an element "--runtime-instance"
// followed by the trimmed instance id; with a version, and when the program's
// base name is the agent program's, also "--orvane-version" followed by the
// trimmed version. Elements are compared whole, never as substrings.
bool runtimeArgvMatches(const std::vector<std::string>& argv, std::string_view instanceId, std::string_view version);

// A live process of this user checked against a runtime instance. The pidfd
// was opened before the check, so whatever acts through it acts on the
// process that was checked, never on a later owner of the pid.
struct RuntimeProcessIdentity {
  UniqueFd pidfd;         // set when anyVersion holds
  bool anyVersion = false;   // this runtime instance, started by any daemon version
  bool thisVersion = false;  // and by a daemon of `version`
};
RuntimeProcessIdentity inspectRuntimeProcess(pid_t pid, std::string_view instanceId, std::string_view version);
// The identity check alone: pid above 1, instance not blank, process alive
// and matching.
bool runtimeProcessIdentityMatches(pid_t pid, std::string_view instanceId, std::string_view version);

// Ends the tree of the process behind `pidfd` (none: success). Succeeds once
// the process itself has ended.
Status stopRuntimeProcess(pid_t pid, int pidfd);

// A listener on 127.0.0.1 port 0 and the port the system gave it; the port
// is free again once the listener is gone.
struct ReservedPort {
  platform::TcpListener listener;
  int port = 0;
};
Result<ReservedPort> reserveRuntimePort();

// A TCP connection to 127.0.0.1:port succeeds within the timeout; the
// connection is closed at once.
bool runtimePortAcceptingConnections(int port,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(200));

// GETs the URL (no proxy, no redirects followed) and gives the status code
// of the response once its header has arrived; the body is not read.
Result<long> runtimeHealthStatus(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace orvane::taskdaemon
