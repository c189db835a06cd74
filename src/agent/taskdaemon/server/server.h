#pragma once
// The task daemon: the serving loop on the local endpoint (one worker
// thread per connection, one request and one reply each), the action table
// its services fill, and the daemon's shutdown. The state lives in the
// services; the server holds none of it.
//
// Services and their locks. Each service guards its own state with its own
// mutex and keeps its own records in state.db:
//   Sessions       the terminal sessions (sessions/)
//   RecoveryIndex  the agents' native sessions (recovery/)
//   Tasks          the install tasks (tasks/)
//   Runtimes       the agent app runtimes (runtimes/)
//   State          the desktop's key-value state (state/)
//   RoutingService the API routing, behind its interface (core/neighbours.h)
// Lock order: a service may call another while holding its own lock only
// along these arrows, never against them, so no two locks are ever taken in
// opposite orders:
//   Sessions → RecoveryIndex        (titles and bindings read the index)
//   Tasks → RoutingService          (an install checks and resets the routing)
// RecoveryIndex calls the sessions, and a routing that asks Tasks for an
// agent's active task calls Tasks, only without holding its own lock.
// Runtimes and State call no other service. The server holds its own small
// lock only around the loops' handles and never while calling a service.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/core/neighbours.h"
#include "agent/taskdaemon/core/workers.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/context.h"
#include "common/error.h"
#include "platform/local_socket.h"
#include "platform/pending_connections.h"
#include "platform/unique_fd.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::taskdaemon {

inline constexpr std::string_view kDefaultVersion = "0.2.152";

class PackageRegistrar;
class RecoveryIndex;
class Runtimes;
class State;
class Tasks;

struct ServerOptions {
  // How long after accepting a connection its request must have arrived.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
  // How long writing a reply may take before the connection is given up: a
  // client that never reads holds nothing longer.
  std::chrono::milliseconds replyTimeout = std::chrono::seconds(30);
  // Connections served at once; further ones wait in the listen queue.
  std::size_t maxConnections = 256;
  // Connections whose request has not arrived whole yet; past this the
  // oldest of them is shut down, so that idle or slow peers never keep a
  // well-formed request waiting (at most maxConnections).
  std::size_t maxPending = 64;
  // The API routing; the stand-in of neighbours.h when empty.
  RoutingFactory routing;
  // How session hosts are started.
  SessionSettings sessions;
  // Registers cached packages for the ChatGPT install continuation; this
  // system's registrar when empty.
  std::shared_ptr<PackageRegistrar> registrar;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Creates the state folder, cleans old logs, opens state.db and loads the
  // services' stored state. No runner means the job runner; an empty version
  // "0.2.152".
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

  Sessions& sessions() { return *sessions_; }
  Tasks& tasks() { return *tasks_; }
  Runtimes& runtimes() { return *runtimes_; }
  RecoveryIndex& recovery() { return *recovery_; }

 private:
  Server(std::filesystem::path stateDir, std::string version, std::chrono::milliseconds requestTimeout,
         std::shared_ptr<localstore::Store> store);

  Status load();
  void registerActions();
  void serveConnection(UniqueFd connection, std::uint64_t pendingId);
  // Waits for a free connection slot and takes it; false when `ctx` ended.
  bool takeConnectionSlot(const Context& ctx);
  void releaseConnectionSlot();
  Response info() const;

  const std::filesystem::path stateDir_;
  const std::string version_;
  const std::string startedAt_;
  const std::chrono::milliseconds requestTimeout_;
  std::chrono::milliseconds replyTimeout_{30'000};
  std::size_t maxConnections_ = 256;
  std::mutex connectionsMu_;
  std::condition_variable connectionFreed_;
  std::size_t connections_ = 0;
  // Shared with connection threads, which may outlive a failed serve.
  std::shared_ptr<platform::PendingConnections> pending_;

  const std::shared_ptr<localstore::Store> store_;
  const std::shared_ptr<Workers> workers_ = Workers::create();
  std::shared_ptr<RoutingService> routing_;
  std::shared_ptr<RecoveryIndex> recovery_;
  std::shared_ptr<Sessions> sessions_;
  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<Runtimes> runtimes_;
  std::shared_ptr<State> state_;
  ActionTable actions_;

  std::mutex mu_;  // guards the members below it
  std::optional<Context> catalogCtx_;
  std::optional<Context> recoveryCtx_;
  bool osShutdown_ = false;

  std::once_flag closeOnce_;
  Status closeResult_;
  // Ends once a "shutdown" request has been answered.
  const Context shutdown_ = Context::withCancel(Context::background());
};

}  // namespace orvane::taskdaemon
