#include "agent/taskdaemon/sessions/sessions.h"

#include "agent/localstore/store.h"
#include "common/process_log.h"

namespace orvane::taskdaemon {

std::shared_ptr<Sessions> Sessions::create(std::shared_ptr<localstore::Store> store, std::string version,
                                           SessionSettings settings, std::shared_ptr<RecoveryLookup> recovery,
                                           std::shared_ptr<Workers> workers) {
  return std::make_shared<Sessions>(std::move(store), std::move(version), std::move(settings), std::move(recovery),
                                    std::move(workers));
}

Sessions::Sessions(std::shared_ptr<localstore::Store> store, std::string version, SessionSettings settings,
                   std::shared_ptr<RecoveryLookup> recovery, std::shared_ptr<Workers> workers)
    : store_(std::move(store)),
      version_(std::move(version)),
      settings_(std::move(settings)),
      recovery_(std::move(recovery)),
      workers_(std::move(workers)) {}

// The worker holds the service, so that nothing it uses goes away under it.
void Sessions::startWorker(std::string name, std::function<void()> body) {
  workers_->start(std::move(name), [self = shared_from_this(), body = std::move(body)] { body(); });
}

void Sessions::cancelWorkers() {
  sessionLoadCtx_.cancel();
  sessionWorkers_.cancel();
}

void Sessions::stopLiveSessions() {
  std::vector<std::string> live;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [id, entry] : sessions_) {
      if (entry.record.live()) live.push_back(id);
    }
  }
  for (const std::string& id : live) {
    if (auto stopped = stopSession(id); !stopped) {
      log::warn("could not stop Agent session during operating system shutdown",
                {{"sessionId", id}, {"error", stopped.error()}});
    }
  }
}

}  // namespace orvane::taskdaemon
