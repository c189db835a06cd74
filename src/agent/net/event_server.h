#pragma once
// The router's HTTP/1.1 server on an event loop: a small, fixed pool of
// threads (about one per processor) serves every connection, however many
// are open or streaming. Request heads are read within a time limit, idle
// kept-alive connections are closed, a reader that takes no bytes for too
// long is cut, and shutdown is graceful with a deadline.
//
// The handler is called on the connection's loop thread and must not wait:
// it answers through the exchange, now or later from callbacks on the same
// thread (the exchange's reactor).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/net/http_types.h"
#include "agent/net/reactor.h"
#include "common/error.h"

namespace orvane::net {

// One request and its answer. The answer goes through the ResponseWriter
// calls; the body is framed by the server: a body finished before anything
// was flushed gets a Content-Length, any other goes out chunked.
class ServerExchange : public ResponseWriter {
 public:

  virtual const std::string& method() const = 0;
  // The escaped path and the raw query of the request target.
  virtual const std::string& rawPath() const = 0;
  virtual const std::string& rawQuery() const = 0;
  virtual const Headers& headers() const = 0;
  // The loop thread this exchange lives on.
  virtual Reactor& reactor() = 0;

  using BodyStatus = ServerRequest::BodyStatus;
  // Reads the whole body, refusing one longer than `limit`, then calls
  // `done` with it.
  virtual void readBody(std::size_t limit, std::function<void(BodyStatus, std::string)> done) = 0;
  // Holds `owner` (the handler's state, which the callbacks it registers
  // hold only weakly) until the exchange ends.
  virtual void keepUntilEnd(std::shared_ptr<void> owner) = 0;
  // Calls `gone` once if the client goes away before the answer is finished.
  virtual void onClientGone(std::function<void()> gone) = 0;
  virtual bool clientGone() const = 0;

  // Bytes accepted but not yet taken by the client.
  virtual std::size_t unsent() const = 0;
  // Calls `drained` once everything written so far has gone out (or the
  // connection broke).
  virtual void onDrained(std::function<void()> drained) = 0;
  // Ends the answer; the connection serves its next request. After abort()
  // (the answer cut short) or with no answer at all, the connection closes.
  virtual void finish() = 0;
};

class EventServer {
 public:
  using Handler = std::function<void(std::shared_ptr<ServerExchange>)>;
  using EndCallback = std::function<void(std::optional<Error>)>;

  struct Settings {
    std::chrono::milliseconds readHeaderTimeout{10000};
    std::chrono::milliseconds idleTimeout{60000};
    // Above zero: a connection whose reader takes no bytes for this long ends.
    std::chrono::milliseconds writeTimeout{0};
    // 0: one thread per processor.
    std::size_t threads = 0;
  };

  EventServer(Handler handler, Settings settings);
  ~EventServer();
  EventServer(const EventServer&) = delete;
  EventServer& operator=(const EventServer&) = delete;

  // Listens on host:port (an IP literal or "localhost"); returns the bound
  // "host:port" (IPv6 in brackets), with errors as the blocking server's.
  Result<std::string> listen(const std::string& host, const std::string& port);
  void serve(EndCallback onEnd);
  // Stops accepting, closes idle connections, lets answers under way finish
  // until `deadline`, then cuts the rest and ends the loop threads. Fails
  // with errDeadlineExceeded() when answers had to be cut. Safe to call
  // more than once, never from a loop thread.
  Status shutdown(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::net
