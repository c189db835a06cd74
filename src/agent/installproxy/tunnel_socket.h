#pragma once
// What a tunnel stream needs of its WebSocket connection to the install
// tunnel worker: whole messages read and written under a context, a drop
// without a closing handshake, and whether an error was a normal closure.

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace orvane::installproxy {

enum class MessageType { text, binary };

struct TunnelMessage {
  MessageType type = MessageType::binary;
  std::string data;
};

class TunnelSocket {
 public:
  virtual ~TunnelSocket() = default;
  // The next whole message; fails with the context's error once it ends.
  virtual Result<TunnelMessage> read(const Context& ctx) = 0;
  virtual Status write(const Context& ctx, MessageType type, std::string_view data) = 0;
  // Drops the connection at once; reads and writes in progress fail.
  virtual void drop() = 0;
  // True for the error of a close frame with status 1000.
  virtual bool isNormalClosure(const Error& error) const = 0;
};

}  // namespace orvane::installproxy
