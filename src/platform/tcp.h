#pragma once
// Loopback TCP: a listener that binds loopback addresses only, and a dialer.
//
//   auto listener = platform::TcpListener::listen();   // 127.0.0.1, any port
//   listener->address();                                // "127.0.0.1:41234"
//   auto peer = listener->accept(ctx);                  // close-on-exec, TCP_NODELAY
//   listener->close();                                  // wakes accept(), any thread
//   auto fd = platform::dialTcp("localhost:8080", ctx, deadline);
//
// Errors read like Go's net package ("listen tcp 127.0.0.1:1: bind: address
// already in use", "dial tcp 127.0.0.1:9: connect: connection refused",
// "dial tcp 127.0.0.1:9: i/o timeout" with ETIMEDOUT).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

// True for an IP literal in 127.0.0.0/8, "::1", or an IPv4 loopback address
// written in IPv6 form. Names ("localhost") are the caller's to judge.
bool isLoopbackAddress(std::string_view host);

// "host:port" split as Go's net.SplitHostPort does (brackets around an IPv6
// host removed), with its error texts ("address x: missing port in
// address").
struct HostPort {
  std::string host;
  std::string port;
};
Result<HostPort> splitHostPort(std::string_view hostport);

class TcpListener {
 public:
  // Binds `host` (a loopback IP literal; "localhost" is 127.0.0.1) on `port`
  // (decimal; "" or "0" picks a free one) and listens. Any other host fails
  // with "listen tcp <address>: <host> is not a loopback address".
  static Result<TcpListener> listen(std::string_view host = "127.0.0.1", std::string_view port = "0");

  TcpListener();
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;
  ~TcpListener();

  // The bound "host:port" (an IPv6 host in brackets) and its port.
  const std::string& address() const;
  std::uint16_t port() const;

  // The next connection, close-on-exec and with TCP_NODELAY set. Fails with
  // the context's error once it ends, errClosed() after close(), and with
  // "accept tcp: <reason>" (its errno kept: EMFILE and the like pass) when
  // accepting fails.
  Result<UniqueFd> accept(const Context& ctx = Context());
  // Stops listening and wakes a thread blocked in accept(). Safe from any
  // thread and more than once; the descriptor is closed by the destructor.
  void close();

 private:
  struct State;
  explicit TcpListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Connects to "host:port"; a host name is resolved and its addresses tried
// in order. Gives up at the deadline (or the context's end). The descriptor
// returned is blocking, close-on-exec, with TCP_NODELAY set.
Result<UniqueFd> dialTcp(std::string_view address, const Context& ctx, Deadline deadline = {});

// The IP addresses a host name resolves to, as text, in the resolver's
// order ("lookup <host>: <reason>" on failure).
Result<std::vector<std::string>> resolveHost(std::string_view host);

// Sets TCP_NODELAY: small writes go out at once.
void setNoDelay(int fd);

// True for an IPv4 or IPv6 address literal (no name to resolve).
bool isIpAddress(std::string_view host);

}  // namespace orvane::platform
