#pragma once
// The local API router: takes an agent's model request, answers model
// listings itself, maps the model through the agent's applied category and
// forwards to the first provider that gives a usable answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/apiproxy/config.h"
#include "agent/apiproxy/health.h"
#include "agent/net/http_client.h"
#include "agent/net/event_server.h"
#include "agent/net/http_types.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::apiproxy {

struct RuntimeOptions {
  // The health records' clock (the steady clock when empty).
  ClockFn clock;
  // When not empty, the key every request on an agent path must present
  // (401 otherwise); the daemon's shared router sets it.
  std::string agentKey;
};

class Runtime {
 public:
  // Checks the configuration and makes the router; it does not listen. An
  // absent logger means the process log.
  static Result<std::unique_ptr<Runtime>> create(std::optional<log::StructuredLogger> logger, Config config,
                                              RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The configuration in force; callers only read it.
  std::shared_ptr<const Config> config() const;
  Status reload(Config config);
  // Listens, serves and starts the health loop; returns "http://host:port".
  // When `ctx` ends the server shuts down within 3 seconds.
  Result<std::string> start(const Context& ctx);
  // Blocks until the serve loop has ended: nothing after a shutdown, else its
  // error. Returns at once on a router never started, and after the first call.
  Status wait();
  // Stops the health loop and shuts the server down within `ctx`.
  Status close(const Context& ctx);
  // The same by a deadline, which needs no timer thread: a router whose
  // connections used up the process's threads still stops.
  Status close(std::chrono::steady_clock::time_point deadline);

  // Serves one request on its connection's loop thread, without waiting.
  void handle(const std::shared_ptr<net::ServerExchange>& exchange);
  bool modelAvailable(std::string_view providerID, std::string_view model, std::string_view protocol) const;
  // One probe pass of the health loop.
  void recoverProviders();
  const HealthTable& health() const { return health_; }

 private:
  struct Snapshot;
  class Forwarding;
  Runtime(log::StructuredLogger logger, Config config, ClockFn clock, std::string agentKey);
  std::shared_ptr<const Snapshot> snapshot() const;
  void healthLoop(std::chrono::milliseconds period);
  void route(const std::shared_ptr<net::ServerExchange>& exchange, std::shared_ptr<const Snapshot> snap,
             std::string rawQuery, std::string body);

  log::StructuredLogger logger_;
  std::atomic<std::shared_ptr<const Snapshot>> snapshot_;
  const std::chrono::milliseconds clientTimeout_;
  const std::string agentKey_;
  net::HttpClient client_;
  HealthTable health_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<net::EventServer> server_;
  // The port the server is bound to: requests must name it in Host.
  std::string ownPort_;
  bool serving_ = false;
  bool ended_ = false;
  bool waited_ = false;
  std::optional<Error> serveError_;
  bool stopHealth_ = false;
  bool stopWatcher_ = false;
  std::thread healthThread_;
  std::thread watcherThread_;
  std::optional<CallbackHandle> contextHandle_;
  // Ends the health probes under way when the router closes.
  Context stopped_ = Context::withCancel(Context::background());
  bool contextDone_ = false;
};

// A plain-text answer of the router itself.
void writeText(net::ResponseWriter& writer, int status, std::string_view message);

}  // namespace orvane::apiproxy
