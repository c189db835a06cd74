#pragma once
// The task daemon: its state, the serving loop on the local endpoint (one
// worker thread per connection, one request and one reply each) and the
// action dispatch.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/ipc.h"
#include "agent/taskdaemon/neighbours.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/local_socket.h"

namespace orvane::taskdaemon {

inline constexpr std::string_view kDefaultVersion = "0.2.152";

struct ServerOptions {
  // How long after accepting a connection its request must have arrived.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
  // The API routing; the stand-in of neighbours.h when empty.
  RoutingFactory routing;
};

// Counts background workers that Close waits for.
class WaitGroup {
 public:
  void add();
  void done();
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Creates the state folder, cleans old logs, opens state.db and loads the
  // stored state. No runner means the job runner; an empty version "0.2.152".
  static Result<std::shared_ptr<Server>> newWithVersion(const std::filesystem::path& stateDir, Runner runner,
                                                        std::string version, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Takes the endpoint, then serves on it (below). A failure to take it is
  // returned at once and nothing else is started.
  Status serve(const Context& ctx, std::string_view endpoint);
  // Serves on an endpoint already taken, until ctx ends or a "shutdown"
  // request has been answered (no error then), or until accepting fails.
  // Closes the server and then the listener on every return.
  Status serve(const Context& ctx, platform::LocalListener listener);
  // Stops the background work and closes state.db; only the first call acts.
  Status close();

  // One request → one reply; never fails itself.
  Response handle(const Request& request);

  const std::filesystem::path& stateDir() const { return stateDir_; }
  const std::string& version() const { return version_; }
  const std::string& startedAt() const { return startedAt_; }

 private:
  Server(std::filesystem::path stateDir, Runner runner, std::string version, ServerOptions options,
         std::unique_ptr<localstore::Store> store);

  Status loadStoredState();
  void serveConnection(UniqueFd connection);
  void serveStream(int connection, const Request& request);
  void startWorker(std::function<void()> body);

  Response info() const;
  Response stateGet(const Request& request);
  Response statePut(const Request& request);
  Response catalogRefresh(const Request& request);

  // The two keys whose values live in tables of their own.
  Result<std::optional<json::Value>> getStructuredState(std::string_view key);
  Result<bool> putStructuredState(std::string_view key, const json::Value& value);

  const std::filesystem::path stateDir_;
  const std::string version_;
  const std::string startedAt_;
  const Runner runner_;
  const ServerOptions options_;

  std::mutex mu_;  // guards the members below it
  std::optional<Context> catalogCtx_;
  std::optional<Context> recoveryCtx_;
  bool osShutdown_ = false;

  const std::unique_ptr<localstore::Store> stateDB_;
  const std::unique_ptr<RoutingService> routing_;
  WaitGroup workers_;

  std::once_flag closeOnce_;
  Status closeResult_;
  // Ends once a "shutdown" request has been answered.
  const Context shutdown_;
};

// Removes up to four levels of {"key": <key>, "value": ...} wrapping from a
// state value.
json::Value unwrapStateEnvelope(std::string_view key, json::Value value);

}  // namespace orvane::taskdaemon
