#pragma once
// The WebSocket client of the system (Boost.Beast underneath, kept out of
// this header):
//
//   auto ws = net::dialWebSocket(ctx, {.unixSocket = path});
//   (*ws)->send(R"({"method":"initialized"})", 1s);
//   auto message = (*ws)->read(2s);   // nullopt: nothing within the limit
//   (*ws)->close("done", 1s);
//
// Each connection drives its own event loop on the calling thread, so every
// limit bounds the call it is given to; a connection is used from one
// thread. Every operation fails at once with the context's error once the
// dial's context has ended.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace orvane::net {

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Sends one text message within the limit.
  virtual Status send(std::string_view text, std::chrono::milliseconds limit) = 0;
  // The next message; nullopt when none came within the limit, in which case
  // the read stays pending and the next call goes on waiting for it.
  virtual Result<std::optional<std::string>> read(std::chrono::milliseconds limit) = 0;
  // Closes with status 1000 and the reason, waiting at most the limit for
  // the server's answer.
  virtual void close(std::string_view reason, std::chrono::milliseconds limit) = 0;
};

struct WebSocketDial {
  // The server's Unix-domain socket.
  std::filesystem::path unixSocket;
  // The handshake's Host and request target.
  std::string host = "localhost";
  std::string target = "/";
  // The socket connection alone, and everything up to the handshake's end.
  std::chrono::milliseconds connectLimit{1000};
  std::chrono::milliseconds totalLimit{2000};
};

// Connects and does the client handshake (no subprotocol, no extra
// headers). Errors: "dial <socket>: <reason>", "websocket handshake:
// <reason>", "i/o timeout" (wrapping errDeadlineExceeded()) for a limit
// that ran out.
Result<std::unique_ptr<WebSocket>> dialWebSocket(const Context& ctx, const WebSocketDial& dial);

}  // namespace orvane::net
