#pragma once
// The loopback control port: one thread per connection, each reading one
// control line and then answering, forwarding input or registering a live
// output receiver.

#include <chrono>
#include <cstddef>

#include "platform/tcp.h"
#include "platform/unique_fd.h"
#include "session_host/control_protocol.h"
#include "session_host/host_state.h"
#include "session_host/socket_io.h"

namespace orvane::session_host {

struct ConnectionLimits {
  // A control line must arrive whole within these before the token is checked.
  std::size_t lineCap = 8192;
  std::chrono::milliseconds lineDeadline{10'000};
  // Every write to a registered receiver after its first bytes.
  std::chrono::milliseconds sendLimit{100};
  // Connections still owing their control line; past this the oldest is
  // dropped.
  std::size_t pendingCap = 64;
  // The pause before accepting again when descriptors, memory or threads
  // ran out.
  std::chrono::milliseconds acceptRetry{50};
};

// Accepts connections until the listener is closed, each on a thread of its
// own that nobody waits for. `state` must outlive every connection.
void acceptControlConnections(platform::TcpListener& listener, HostState& state, ConnectionLimits limits = {});

// Serves one connection to its end; the outcome goes to the peer or the state.
void handleControlConnection(HostState& state, UniqueFd connection, const ConnectionLimits& limits = {});

// Runs the command of a control line whose token has been accepted; `reader`
// holds whatever arrived behind the line.
void serveCommand(HostState& state, const ControlLine& line, int connection, ConnectionReader& reader,
                  const ConnectionLimits& limits);

}  // namespace orvane::session_host
