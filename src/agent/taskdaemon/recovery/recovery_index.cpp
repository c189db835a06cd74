// The daemon's recovery index: loaded from state.db at creation, rebuilt per
// agent by the refresh loop (at start, every 300 s and on request), listed
// for import and looked up by the sessions.

#include "agent/taskdaemon/recovery/recovery_index.h"

#include "agent/agentruntime/agentruntime.h"
#include "agent/localstore/store.h"
#include "common/gofmt.h"
#include "common/process_log.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::shared_ptr<const sessionadapter::Adapter> recoveryAdapter(std::string_view agentId) {
  const auto runtime = agentruntime::forVersion(agentId, "", "", "");
  return runtime ? runtime->sessionAdapter() : nullptr;
}

}  // namespace

RecoveryIndex::RecoveryIndex(std::shared_ptr<localstore::Store> store) : store_(std::move(store)) {}

Status RecoveryIndex::load() {
  auto stored = store_->getRaw(kRecoveryIndexKey);
  if (!stored) return fail(stored.error());
  RecoveryRecords index;
  if (*stored) {
    auto value = json::parse(**stored);
    if (!value) return fail(value.error());
    auto decoded = decodeStoredRecoveryIndex(*value);
    if (!decoded) return fail(decoded.error());
    index = std::move(*decoded);
  }
  const std::lock_guard lock(mu_);
  index_ = std::move(index);
  storedText_ = json::marshal(encodeStoredRecoveryIndex(index_));
  return {};
}

void RecoveryIndex::queueRefresh(std::string_view agentId) { (void)queue_.offer(agentId); }

std::optional<RecoveryCandidate> RecoveryIndex::indexedSession(std::string_view agentId,
                                                               std::string_view nativeSessionId) {
  const std::lock_guard lock(mu_);
  const auto found = index_.find(recoveryKey(agentId, nativeSessionId));
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void RecoveryIndex::run(const Context& ctx, SessionDirectory& sessions, std::chrono::steady_clock::duration period) {
  const auto refreshOne = [this, &sessions](std::string_view agent) {
    if (auto refreshed = refresh(agent, sessions); !refreshed) {
      log::warn("session recovery refresh failed", {{"agentId", std::string(agent)}, {"error", refreshed.error()}});
    }
  };
  const auto refreshAll = [&] {
    for (const std::string_view agent : kRecoveryAgents) {
      if (ctx.done()) return;
      refreshOne(agent);
    }
  };
  refreshAll();
  auto tick = std::chrono::steady_clock::now() + period;
  while (!ctx.done()) {
    if (auto agent = queue_.next(ctx, tick)) {
      refreshOne(*agent);
    } else if (!ctx.done() && std::chrono::steady_clock::now() >= tick) {
      refreshAll();
      tick = std::chrono::steady_clock::now() + period;
    }
  }
}

Status RecoveryIndex::refresh(std::string_view agentId, SessionDirectory& sessions) {
  const std::string agent = trimmed(agentId);
  if (agent.empty()) return fail("Agent is required");
  const auto adapter = recoveryAdapter(agent);
  if (!adapter || !adapter->resumeSupported()) return {};
  const auto scannedAt = std::chrono::system_clock::now();

  const NativeIdSet owned = sessions.ownedNativeIds(agent, false);
  std::vector<sessionadapter::NativeSessionCandidate> previous;
  {
    const std::lock_guard lock(mu_);
    previous = previousCandidates(index_, agent);
  }
  // The agents' files are read without the lock.
  auto found = discoverNativeSessions(*adapter, agent, previous);
  if (!found) return fail(found.error());
  const std::vector<RecoveryCandidate> records = buildRecoveryRecords(agent, *found, owned, scannedAt);
  if (auto guarded = guardLostRecords(previous, *found); !guarded) return guarded;

  NativeIdSet resumable;
  Status stored;
  {
    const std::lock_guard lock(mu_);
    std::erase_if(index_, [&agent](const auto& item) { return item.second.agentId == agent; });
    for (const RecoveryCandidate& record : records) {
      if (record.resumable) resumable.insert(record.nativeSessionId);
      index_.insert_or_assign(recoveryKey(record.agentId, record.nativeSessionId), record);
    }
    // Refreshes run at start and every few minutes: write only what changed.
    const json::Value encoded = encodeStoredRecoveryIndex(index_);
    if (std::string text = json::marshal(encoded); text != storedText_) {
      stored = store_->put(kRecoveryIndexKey, encoded);
      if (stored) storedText_ = std::move(text);
    }
  }
  // The sessions take what the new index says; the index's own write
  // failure is the one reported.
  const Status applied = sessions.applyRecoveryRefresh(agent, resumable);
  return stored ? applied : stored;
}

Result<std::vector<RecoveryCandidate>> RecoveryIndex::importable(std::string_view agentId, std::string_view directory,
                                                                 SessionDirectory& sessions) {
  const std::string agent = trimmed(agentId);
  if (agent.empty()) return fail("Agent is required");
  const auto adapter = recoveryAdapter(agent);
  if (!adapter || !adapter->resumeSupported()) return std::vector<RecoveryCandidate>{};
  const NativeIdSet owned = sessions.ownedNativeIds(agent, true);
  const std::lock_guard lock(mu_);
  return importableRecoveryCandidates(index_, agent, directory, owned);
}

void RecoveryIndex::registerActions(ActionTable& table, std::shared_ptr<SessionDirectory> sessions) {
  // "session_recovery_index": `recoveryAgentId`, `recoveryDirectory`; the
  // list in `recovery`.
  table.add("session_recovery_index", [self = shared_from_this(), sessions](const Request& request) {
    auto list = self->importable(request.recoveryAgentId, request.recoveryDirectory, *sessions);
    if (!list) return replyError(list.error());
    Response reply = Response::success();
    for (const RecoveryCandidate& candidate : *list) reply.recovery.push_back(toJson(candidate));
    return reply;
  });
}

}  // namespace orvane::taskdaemon
