#pragma once
// Which processes hold a listening TCP socket on a port: the kernel's socket
// tables (/proc/net/tcp, /proc/net/tcp6) give the sockets' inodes, the
// descriptor links of /proc/<pid>/fd give their owners.

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::platform {

// The inodes of the listening sockets on `port` (any local address) in one
// socket table in the /proc/net/tcp form, in the order of its lines. Lines
// that do not parse are skipped.
std::vector<std::uint64_t> listeningSocketInodes(std::string_view table, std::uint16_t port);

// Every process of this machine's /proc whose descriptors show one of the
// listening sockets on `port`, ascending, a process once per socket it holds.
// Processes whose descriptors cannot be read (another user's) are missing.
// Fails only when neither socket table can be read.
Result<std::vector<pid_t>> tcpListenerProcesses(std::uint16_t port);

}  // namespace orvane::platform
