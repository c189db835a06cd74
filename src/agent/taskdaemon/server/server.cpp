#include "agent/taskdaemon/server/server.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/launcher/runtime_paths.h"
#include "agent/taskdaemon/recovery/recovery_index.h"
#include "agent/taskdaemon/routing/routing.h"
#include "agent/taskdaemon/runtimes/runtimes.h"
#include "agent/taskdaemon/state/state.h"
#include "agent/taskdaemon/tasks/tasks.h"
#include "common/gofmt.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/log_retention.h"
#include "platform/thread.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

Status writeReply(int connection, std::chrono::milliseconds limit, const Response& response) {
  return writeAll(connection, encodeLine(response), Context::background(), std::chrono::steady_clock::now() + limit);
}

// The pause before accepting again after accepting failed (out of
// descriptors or memory): the daemon stays and tries again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// After answering a request that was too large, what is still coming is
// read and dropped for this long, so that the client, still writing, gets to
// read the answer instead of a reset.
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = std::size_t{64} << 20;

void drainInput(int connection) {
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  platform::shutdownWrite(connection);
  std::array<char, 64 * 1024> sink{};
  for (std::size_t drained = 0; drained < kDrainBytes;) {
    const auto n = platform::readSome(connection, sink, Context::background(), deadline);
    if (!n || *n == 0) return;
    drained += *n;
  }
}

}  // namespace

Server::Server(fs::path stateDir, std::string version, std::chrono::milliseconds requestTimeout,
               std::shared_ptr<localstore::Store> store)
    : stateDir_(std::move(stateDir)),
      version_(std::move(version)),
      startedAt_(timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now())),
      requestTimeout_(requestTimeout),
      store_(std::move(store)) {}

Server::~Server() = default;

Result<std::shared_ptr<Server>> Server::newWithVersion(const fs::path& stateDir, Runner runner, std::string version,
                                                       ServerOptions options) {
  if (stateDir.empty()) return fail("task daemon state directory is required");
  if (auto made = platform::ensureDir(stateDir, 0700); !made) {
    return fail(errorf("create task daemon state: %w", made.error()));
  }
  // The folder holds tokens and keys: one made wider earlier is tightened.
  if (auto tightened = platform::changeMode(stateDir, 0700); !tightened) {
    return fail(errorf("create task daemon state: %w", tightened.error()));
  }
  const auto now = std::chrono::system_clock::now();
  platform::cleanupLogDirectory(stateDir / "logs", now);
  platform::cleanupLogDirectory(stateDir / "runtimes", now);
  auto opened = localstore::Store::open(stateDir / "state.db");
  if (!opened) return fail(errorf("open daemon state database: %w", opened.error()));
  if (version.empty()) version = std::string(kDefaultVersion);
  const std::shared_ptr<localstore::Store> store = std::move(*opened);

  std::shared_ptr<Server> server(new Server(stateDir, std::move(version), options.requestTimeout, store));
  server->replyTimeout_ = options.replyTimeout;
  server->maxConnections_ = std::max<std::size_t>(options.maxConnections, 1);
  server->pending_ = std::make_shared<platform::PendingConnections>(
      std::min(std::max<std::size_t>(options.maxPending, 1), server->maxConnections_));
  server->routing_ = options.routing ? options.routing(*store) : makeUnavailableRouting(*store);
  server->recovery_ = std::make_shared<RecoveryIndex>(store);
  server->sessions_ =
      Sessions::create(store, server->version_, std::move(options.sessions), server->recovery_, server->workers_);
  server->tasks_ = Tasks::create(stateDir, std::move(runner), store, server->routing_, server->workers_,
                                 std::move(options.registrar));
  server->routing_->bindActiveTasks([tasks = std::weak_ptr<Tasks>(server->tasks_)](std::string_view agentId) {
    const auto live = tasks.lock();
    return live ? live->activeTaskForAgent(agentId) : std::string();
  });
  server->runtimes_ = Runtimes::create(stateDir, server->version_, store);
  server->state_ = std::make_shared<State>(store, server->routing_);
  if (auto loaded = server->load(); !loaded) {
    (void)store->close();
    return fail(loaded.error());
  }
  server->registerActions();
  return server;
}

// The stored tasks (running ones become interrupted), the sessions with the
// adoption of hosts that still run, the recovery index and the runtimes are
// loaded in this order.
Status Server::load() {
  if (auto tasks = tasks_->load(); !tasks) return tasks;
  if (auto sessions = sessions_->load(); !sessions) return sessions;
  if (auto index = recovery_->load(); !index) return index;
  if (auto runtimes = runtimes_->loadRuntimes(); !runtimes) return runtimes;
  return {};
}

// Each service adds its own actions; the server only its own three.
void Server::registerActions() {
  actions_.add("ping", [](const Request&) { return Response::success(); });
  actions_.add("info", [this](const Request&) { return info(); });
  // The connection worker ends the daemon once this reply is written.
  actions_.add("shutdown", [](const Request&) { return Response::success(); });
  tasks_->registerActions(actions_);
  state_->registerActions(actions_);
  sessions_->registerActions(actions_);
  recovery_->registerActions(actions_, sessions_);
  runtimes_->registerActions(actions_);
  registerRoutingActions(actions_, routing_);
}

Response Server::handle(const Request& request) {
  if (request.version != kProtocolVersion) return Response::failure(std::string(kUnsupportedProtocol));
  // A streaming action is not found here: only a connection can be handed
  // to it.
  const ActionHandler* handler = actions_.find(request.action);
  if (handler == nullptr) return Response::failure(std::string(kUnsupportedAction));
  return (*handler)(request);
}

Response Server::info() const {
  Response reply = Response::success();
  reply.version = version_;
  reply.startedAt = startedAt_;
  const TrustedRuntimePaths paths = trustedRuntimePaths();
  reply.executable = paths.executable.string();
  reply.workerPath = paths.worker.string();
  if (paths.error) reply.error = paths.error->message();
  return reply;
}

Status Server::serve(const Context& ctx, std::string_view endpoint) {
  auto listener = platform::LocalListener::listen(endpoint);
  if (!listener) return fail(listener.error());
  return serve(ctx, std::move(*listener));
}

Status Server::serve(const Context& ctx, platform::LocalListener listener) {
  // Accepting ends with the serving context or with an answered "shutdown".
  const Context acceptCtx = Context::withCancel(ctx);
  auto closer = shutdown_.onDone([acceptCtx] { acceptCtx.cancel(); });

  Status result;
  if (auto started = routing_->startManagedAPIProxy(ctx); !started) {
    result = fail(errorf("start shared API router: %w", started.error()));
  } else {
    const Context catalog = Context::withCancel(ctx);
    {
      const std::lock_guard lock(mu_);
      catalogCtx_ = catalog;
    }
    workers_->start("taskd-catalog", [routing = routing_, catalog] { routing->runCatalogRefresh(catalog); });
    const Context recovery = Context::withCancel(ctx);
    {
      const std::lock_guard lock(mu_);
      recoveryCtx_ = recovery;
    }
    workers_->start("taskd-recovery", [index = recovery_, sessions = sessions_, recovery] {
      index->run(recovery, *sessions);
    });

    while (takeConnectionSlot(acceptCtx)) {
      auto peer = listener.accept(acceptCtx);
      if (!peer) {
        releaseConnectionSlot();
        if (acceptCtx.done() || peer.error().is(errClosed())) {
          if (!ctx.done() && !shutdown_.done()) result = fail(errorf("accept task daemon connection: %w", peer.error()));
          break;
        }
        // Out of descriptors or memory: the peers holding them end within
        // their deadlines; accept again after a pause.
        (void)acceptCtx.waitFor(kAcceptRetry);
        continue;
      }
      // Idle and slow peers make room for this one (the oldest is shut down).
      const std::uint64_t pendingId = pending_->admit(peer->get());
      try {
        platform::startThread("taskd-conn", [self = shared_from_this(), connection = std::move(*peer), pendingId]() mutable {
          self->serveConnection(std::move(connection), pendingId);
          self->releaseConnectionSlot();
        }).detach();
      } catch (const std::system_error& e) {
        pending_->leave(pendingId);
        releaseConnectionSlot();
        log::error("task daemon connection worker failed", {{"error", std::string(e.what())}});
        (void)acceptCtx.waitFor(kAcceptRetry);
      }
    }
  }
  closer.release();
  if (auto closed = close(); !closed) log::warn("task daemon close failed", {{"error", closed.error()}});
  listener.close();
  return result;
}

bool Server::takeConnectionSlot(const Context& ctx) {
  std::unique_lock lock(connectionsMu_);
  while (connections_ >= maxConnections_) {
    if (ctx.done()) return false;
    connectionFreed_.wait_for(lock, kAcceptRetry);
  }
  if (ctx.done()) return false;
  ++connections_;
  return true;
}

void Server::releaseConnectionSlot() {
  {
    const std::lock_guard lock(connectionsMu_);
    --connections_;
  }
  connectionFreed_.notify_one();
}

void Server::serveConnection(UniqueFd connection, std::uint64_t pendingId) {
  try {
    const auto deadline = std::chrono::steady_clock::now() + requestTimeout_;
    std::string source;
    platform::PendingTicket pending(*pending_, pendingId);
    auto value = readValue(connection.get(), kMaxRequestBytes, Context::background(), deadline, &source);
    // Shut down to make room for a newer connection: nothing to answer.
    if (!pending.leave()) return;
    Result<Request> request = value ? decodeRequest(*value, source) : Result<Request>(fail(value.error()));
    if (!request) {
      log::error("task daemon request decode failed", {{"error", request.error()}});
      if (auto sent = writeReply(connection.get(), replyTimeout_, Response::failure(sprintf("invalid request: %v", request.error())));
          !sent) {
        log::error("task daemon error response failed", {{"error", sent.error()}});
      }
      if (request.error().is(errTooLarge())) drainInput(connection.get());
      return;
    }
    // A streaming action takes the connection over.
    if (const StreamHandler* stream = actions_.findStream(request->action)) {
      if (request->version == kProtocolVersion) return (*stream)(*request, connection.get());
      if (auto sent = writeReply(connection.get(), replyTimeout_, Response::failure(std::string(kUnsupportedProtocol))); !sent) {
        log::error("task daemon protocol response failed", {{"action", request->action}, {"error", sent.error()}});
      }
      return;
    }
    const Response response = handle(*request);
    if (auto sent = writeReply(connection.get(), replyTimeout_, response); !sent) {
      log::error("task daemon response write failed", {{"action", request->action},
                                                        {"taskId", request->taskId},
                                                        {"sessionId", request->sessionId},
                                                        {"error", sent.error()}});
    }
    if (request->action == "shutdown") {
      {
        const std::lock_guard lock(mu_);
        osShutdown_ = true;
      }
      shutdown_.cancel();
    }
  } catch (const std::exception& e) {
    // Nothing unwinds out of a connection worker.
    log::error("task daemon connection failed", {{"error", std::string(e.what())}});
  }
}

Status Server::close() {
  std::call_once(closeOnce_, [this] {
    {
      const std::lock_guard lock(mu_);
      if (catalogCtx_) catalogCtx_->cancel();
      if (recoveryCtx_) recoveryCtx_->cancel();
    }
    sessions_->cancelWorkers();
    // Running tasks end "cancelled", continuations "failed".
    tasks_->cancelAll();
    workers_->wait();
    // After a "shutdown" request the live sessions and every runtime are
    // stopped; after a signal they are left running for the next daemon to
    // adopt.
    bool osShutdown = false;
    {
      const std::lock_guard lock(mu_);
      osShutdown = osShutdown_;
    }
    if (osShutdown) {
      sessions_->stopLiveSessions();
      runtimes_->stopAll();
    }
    runtimes_->close();
    routing_->stopManagedProxies();
    closeResult_ = store_->close();
  });
  return closeResult_;
}

}  // namespace orvane::taskdaemon
