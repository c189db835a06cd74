#include "agent/taskdaemon/server/server.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include "platform/files.h"
#include "common/gofmt.h"
#include "platform/log_retention.h"
#include "common/process_log.h"
#include "common/time_format.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<RoutingService> makeRouting(const ServerOptions& options, localstore::Store& store) {
  return options.routing ? options.routing(store) : makeUnavailableRouting(store);
}

Status writeReply(int connection, const Response& response) {
  return writeAll(connection, encodeLine(response), Context::background(), std::nullopt);
}

}  // namespace

void WaitGroup::add() {
  const std::lock_guard lock(mu_);
  ++count_;
}

void WaitGroup::done() {
  const std::lock_guard lock(mu_);
  if (--count_ == 0) zero_.notify_all();
}

void WaitGroup::wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

Server::Server(fs::path stateDir, Runner runner, std::string version, ServerOptions options,
               std::unique_ptr<localstore::Store> store)
    : stateDir_(std::move(stateDir)),
      version_(std::move(version)),
      startedAt_(timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now())),
      runner_(std::move(runner)),
      options_(std::move(options)),
      stateDB_(std::move(store)),
      routing_(makeRouting(options_, *stateDB_)),
      shutdown_(Context::withCancel(Context::background())) {}

Server::~Server() = default;

Result<std::shared_ptr<Server>> Server::newWithVersion(const fs::path& stateDir, Runner runner, std::string version,
                                                       ServerOptions options) {
  if (stateDir.empty()) return fail("task daemon state directory is required");
  if (auto made = platform::ensureDir(stateDir, 0700); !made) {
    return fail(errorf("create task daemon state: %w", made.error()));
  }
  const auto now = std::chrono::system_clock::now();
  platform::cleanupLogDirectory(stateDir / "logs", now);
  platform::cleanupLogDirectory(stateDir / "runtimes", now);
  auto store = localstore::Store::open(stateDir / "state.db");
  if (!store) return fail(errorf("open daemon state database: %w", store.error()));
  if (!runner) runner = unavailableRunner();
  if (version.empty()) version = std::string(kDefaultVersion);
  std::shared_ptr<Server> server(
      new Server(stateDir, std::move(runner), std::move(version), std::move(options), std::move(*store)));
  if (auto loaded = server->loadStoredState(); !loaded) {
    (void)server->stateDB_->close();
    return fail(loaded.error());
  }
  return server;
}

// The stored tasks (running ones become interrupted), the sessions with the
// adoption of hosts that still run, the recovery index and the runtimes are
// loaded here, in this order, as each of them lands.
Status Server::loadStoredState() {
  if (auto tasks = load(); !tasks) return tasks;
  if (auto sessions = loadSessions(); !sessions) return sessions;
  if (auto index = loadRecoveryIndex(); !index) return index;
  if (auto runtimes = runtimes_->loadRuntimes(); !runtimes) return runtimes;
  return {};
}

void Server::startWorker(std::function<void()> body) {
  workers_.add();
  try {
    std::thread([this, self = shared_from_this(), body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log::error("task daemon worker failed", {{"error", std::string(e.what())}});
      }
      workers_.done();
    }).detach();
  } catch (const std::system_error& e) {
    workers_.done();
    log::error("task daemon worker failed", {{"error", std::string(e.what())}});
  }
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
    startWorker([this, catalog] { routing_->runCatalogRefresh(catalog); });
    const Context recovery = Context::withCancel(ctx);
    {
      const std::lock_guard lock(mu_);
      recoveryCtx_ = recovery;
    }
    startWorker([this, recovery] { runRecoveryRefresh(recovery); });

    while (true) {
      auto peer = listener.accept(acceptCtx);
      if (!peer) {
        if (!ctx.done() && !shutdown_.done()) result = fail(errorf("accept task daemon connection: %w", peer.error()));
        break;
      }
      try {
        std::thread([self = shared_from_this(), connection = std::move(*peer)]() mutable {
          pthread_setname_np(pthread_self(), "taskd-conn");
          self->serveConnection(std::move(connection));
        }).detach();
      } catch (const std::system_error& e) {
        log::error("task daemon connection worker failed", {{"error", std::string(e.what())}});
      }
    }
  }
  closer.release();
  if (auto closed = close(); !closed) log::warn("task daemon close failed", {{"error", closed.error()}});
  listener.close();
  return result;
}

void Server::serveConnection(UniqueFd connection) {
  try {
    const auto deadline = std::chrono::steady_clock::now() + options_.requestTimeout;
    auto value = readValue(connection.get(), kMaxRequestBytes, Context::background(), deadline);
    Result<Request> request = value ? decodeRequest(*value) : Result<Request>(fail(value.error()));
    if (!request) {
      log::error("task daemon request decode failed", {{"error", request.error()}});
      if (auto sent = writeReply(connection.get(), Response::failure(sprintf("invalid request: %v", request.error())));
          !sent) {
        log::error("task daemon error response failed", {{"error", sent.error()}});
      }
      return;
    }
    if (request->action == "session_stream") {
      if (request->version == kProtocolVersion) return serveStream(connection.get(), *request);
      if (auto sent = writeReply(connection.get(), Response::failure(std::string(kUnsupportedProtocol))); !sent) {
        log::error("task daemon protocol response failed", {{"action", request->action}, {"error", sent.error()}});
      }
      return;
    }
    const Response response = handle(*request);
    if (auto sent = writeReply(connection.get(), response); !sent) {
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

// The session output stream takes the connection over: the session in
// `sessionId`, the attachment in `taskId`.
void Server::serveStream(int connection, const Request& request) {
  streamSession(request.sessionId, request.taskId, request.attachmentKind, connection);
}

Status Server::close() {
  std::call_once(closeOnce_, [this] {
    {
      const std::lock_guard lock(mu_);
      if (catalogCtx_) catalogCtx_->cancel();
      if (recoveryCtx_) recoveryCtx_->cancel();
      sessionLoadCtx_.cancel();
      sessionWorkers_.cancel();
      // Running tasks end "cancelled", continuations "failed".
      for (const auto& [id, taskCtx] : cancels_) taskCtx.cancel();
    }
    workers_.wait();
    // After a "shutdown" request (osShutdown_) the live sessions and every
    // runtime are stopped; after a signal they are left running for the next
    // daemon to adopt.
    bool stopRuntimes = false;
    std::vector<std::string> liveSessions;
    {
      const std::lock_guard lock(mu_);
      stopRuntimes = osShutdown_;
      for (const auto& [id, entry] : sessions_) {
        if (stopRuntimes && entry.record.live()) liveSessions.push_back(id);
      }
    }
    for (const std::string& id : liveSessions) {
      if (auto stopped = stopSession(id); !stopped) {
        log::warn("could not stop Agent session during operating system shutdown",
                  {{"sessionId", id}, {"error", stopped.error()}});
      }
    }
    if (stopRuntimes) runtimes_->stopAll();
    runtimes_->close();
    routing_->stopManagedProxies();
    closeResult_ = stateDB_->close();
  });
  return closeResult_;
}

}  // namespace orvane::taskdaemon
