#pragma once
// The router's HTTP/1.1 server: one thread per connection, request headers
// read within a time limit, idle and stalled connections closed, graceful
// shutdown with a deadline.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/net/http_types.h"
#include "common/error.h"

namespace orvane::net {

class HttpServer {
 public:
  using Handler = std::function<void(ServerRequest&, ResponseWriter&)>;
  // Called once when the serve loop ends: nothing after a shutdown, else the
  // loop's error.
  using EndCallback = std::function<void(std::optional<Error>)>;

  // `idleTimeout` closes a kept-alive connection that sends no next request;
  // `writeTimeout` (when above zero) ends a connection whose reader takes
  // no bytes for that long.
  HttpServer(Handler handler, std::chrono::milliseconds readHeaderTimeout,
             std::chrono::milliseconds idleTimeout = std::chrono::seconds(60),
             std::chrono::milliseconds writeTimeout = std::chrono::milliseconds(0));
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (an IP literal or "localhost"); returns the bound
  // "host:port" (IPv6 in brackets). Errors read like Go's
  // "listen tcp 127.0.0.1:1: bind: address already in use".
  Result<std::string> listen(const std::string& host, const std::string& port);
  // Starts the serve loop on a thread of its own.
  void serve(EndCallback onEnd);
  // Stops accepting, closes idle connections, lets running requests finish
  // until `deadline`, then cuts the rest. Fails with errDeadlineExceeded()
  // when requests had to be cut. Safe to call more than once.
  Status shutdown(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::net
