#pragma once
// The WebSocket connection to an install tunnel worker: TCP to a chosen
// address (a pinned edge, or the worker's host name), TLS verified against
// the worker's host name, the WebSocket handshake with the tunnel's headers.
// Reads and writes of the open connection may run at the same time on two
// threads: every operation runs on one strand of the connection's own event
// loop, so the TLS layer never sees two at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/installproxy/tunnel_socket.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::installproxy {

inline constexpr std::size_t kTunnelMessageLimit = 4 * 1024 * 1024;

struct TunnelConnectionRequest {
  // Where the TCP connection goes: an IP literal, or a host name to resolve.
  std::string address;
  std::uint16_t port = 443;
  // The name TLS verifies and sends (SNI), and the handshake's Host.
  std::string serverName;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t messageLimit = kTunnelMessageLimit;
  // The TCP connection alone (0: only the context limits it).
  std::chrono::milliseconds connectTimeout{0};
};

using HandshakeHeaders = std::vector<std::pair<std::string, std::string>>;

// The worker answered the handshake with something other than 101.
struct HandshakeRefusal {
  int status = 0;
  std::string body;
};

struct HandshakeAnswer {
  HandshakeHeaders headers;
  // "address:port" the TCP connection reached.
  std::string remoteAddress;
};

struct OpenedTunnel {
  std::unique_ptr<TunnelSocket> socket;
  HandshakeAnswer answer;
};

// Wrapped by the error of a TCP connection that could not be made.
const Error& errTcpConnect();

// Trusts the system's certificate store (SSL_CERT_FILE when set). Errors:
// "dial tcp <address>:<port>: ...", "tls handshake: ...", "websocket:
// bad handshake" (with a HandshakeRefusal), or the context's error.
Result<OpenedTunnel> openTunnelConnection(const Context& ctx, const TunnelConnectionRequest& request);

}  // namespace orvane::installproxy
