// The daemon's recovery index: loaded from state.db at creation, rebuilt per
// agent by the refresh loop (at start, every 300 s and on request), listed
// for import and bound to sessions that are not active.

#include <pthread.h>

#include <algorithm>

#include "agent/agentruntime/agentruntime.h"
#include "agent/taskdaemon/recovery/recovery_actions.h"
#include "agent/taskdaemon/server/server.h"
#include "common/gofmt.h"
#include "common/process_log.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

constexpr std::string_view kNativeSessionOwned = "该原生会话已在会话列表中或正在导入，请从会话列表打开";

std::shared_ptr<const sessionadapter::Adapter> recoveryAdapter(std::string_view agentId) {
  const auto runtime = agentruntime::ForVersion(agentId, "", "", "");
  return runtime ? runtime->SessionAdapter() : nullptr;
}

}  // namespace

Status Server::loadRecoveryIndex() {
  auto stored = stateDB_->getRaw(kRecoveryIndexKey);
  if (!stored) return fail(stored.error());
  RecoveryIndex index;
  if (*stored) {
    auto value = json::parse(**stored);
    if (!value) return fail(value.error());
    auto decoded = decodeStoredRecoveryIndex(*value);
    if (!decoded) return fail(decoded.error());
    index = std::move(*decoded);
  }
  const std::lock_guard lock(mu_);
  recoveryIndex_ = std::move(index);
  storedRecoveryIndexText_ = json::marshal(encodeStoredRecoveryIndex(recoveryIndex_));
  return {};
}

void Server::queueRecoveryRefresh(std::string_view agentId) { (void)recoveryRefresh_.offer(agentId); }

void Server::runRecoveryRefresh(const Context& ctx, std::chrono::steady_clock::duration period) {
  pthread_setname_np(pthread_self(), "taskd-recovery");
  const auto refresh = [this](std::string_view agent) {
    if (auto refreshed = refreshSessionRecoveryIndex(agent); !refreshed) {
      log::warn("session recovery refresh failed", {{"agentId", std::string(agent)}, {"error", refreshed.error()}});
    }
  };
  const auto refreshAll = [&] {
    for (const std::string_view agent : kRecoveryAgents) {
      if (ctx.done()) return;
      refresh(agent);
    }
  };
  refreshAll();
  auto tick = std::chrono::steady_clock::now() + period;
  while (!ctx.done()) {
    if (auto agent = recoveryRefresh_.next(ctx, tick)) {
      refresh(*agent);
    } else if (!ctx.done() && std::chrono::steady_clock::now() >= tick) {
      refreshAll();
      tick = std::chrono::steady_clock::now() + period;
    }
  }
}

std::set<std::string, std::less<>> Server::ownedNativeIDsLocked(std::string_view agentId, bool withStarts) const {
  std::set<std::string, std::less<>> owned;
  const auto add = [&owned](std::string_view confirmed, std::string_view candidate) {
    for (const std::string_view id : {unicode::trimSpace(confirmed), unicode::trimSpace(candidate)}) {
      if (!id.empty()) owned.emplace(id);
    }
  };
  for (const auto& [id, entry] : sessions_) {
    if (entry.record.agentId == agentId) add(entry.record.nativeSessionId, entry.record.candidateNativeSessionId);
  }
  if (!withStarts) return owned;
  for (const auto& [id, spec] : sessionStarts_) {
    if (spec.agentId == agentId) add(spec.nativeSessionId, spec.candidateNativeSessionId);
  }
  return owned;
}

void Server::applyIndexedSessionTitleLocked(Session& record) const {
  const std::string_view nativeId = unicode::trimSpace(record.nativeSessionId);
  if (record.nameCustomized || nativeId.empty()) return;
  const auto found = recoveryIndex_.find(recoveryKey(record.agentId, record.nativeSessionId));
  if (found == recoveryIndex_.end()) return;
  if (const std::string_view name = unicode::trimSpace(found->second.name); !name.empty()) record.name = name;
}

Status Server::refreshSessionRecoveryIndex(std::string_view agentId) {
  const std::string agent = trimmed(agentId);
  if (agent.empty()) return fail("Agent is required");
  const auto adapter = recoveryAdapter(agent);
  if (!adapter || !adapter->ResumeSupported()) return {};
  const auto scannedAt = std::chrono::system_clock::now();

  std::set<std::string, std::less<>> owned;
  std::vector<sessionadapter::NativeSessionCandidate> previous;
  {
    const std::lock_guard lock(mu_);
    owned = ownedNativeIDsLocked(agent, false);
    previous = previousCandidates(recoveryIndex_, agent);
  }
  // The agents' files are read without the lock.
  auto found = discoverNativeSessions(*adapter, agent, previous);
  if (!found) return fail(found.error());
  const std::vector<RecoveryCandidate> records = buildRecoveryRecords(agent, *found, owned, scannedAt);
  if (auto guarded = guardLostRecords(previous, *found); !guarded) return guarded;

  const std::lock_guard lock(mu_);
  std::erase_if(recoveryIndex_, [&agent](const auto& item) { return item.second.agentId == agent; });
  std::set<std::string, std::less<>> resumable;
  for (const RecoveryCandidate& record : records) {
    if (record.resumable) resumable.insert(record.nativeSessionId);
    recoveryIndex_.insert_or_assign(recoveryKey(record.agentId, record.nativeSessionId), record);
  }
  const auto confirmedElsewhere = [this, &agent](std::string_view nativeId, std::string_view leaveOut) {
    return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& item) {
      return item.first != leaveOut && item.second.record.agentId == agent &&
             unicode::trimSpace(item.second.record.nativeSessionId) == nativeId;
    });
  };
  // Refreshes run at start and every few minutes: write only what changed.
  bool sessionsChanged = false;
  for (auto& [id, entry] : sessions_) {
    Session& record = entry.record;
    if (record.agentId != agent || !record.resumeSupported) continue;
    const std::string before = json::marshal(toJson(record));
    const auto noteChange = [&] { sessionsChanged = sessionsChanged || json::marshal(toJson(record)) != before; };
    std::string nativeId = trimmed(record.nativeSessionId);
    // A lone candidate becomes the identity, unless another session of the
    // agent already holds that identifier.
    if (const std::string candidate = trimmed(record.candidateNativeSessionId);
        nativeId.empty() && !candidate.empty() && !confirmedElsewhere(candidate, id)) {
      nativeId = candidate;
      record.nativeSessionId = candidate;
      record.candidateNativeSessionId.clear();
      record.nativeSessionState = kNativeConfirmed;
      record.nativeSessionBaseline.clear();
      entry.idTail.clear();
    }
    if (nativeId.empty()) {
      record.resumabilityState = kNotResumable;
      noteChange();
      continue;
    }
    if (resumable.contains(nativeId)) {
      record.nativeSessionState = kNativeConfirmed;
      record.resumabilityState = kResumable;
    } else {
      record.resumabilityState = sessionadapter::DefaultResumable(agent) ? kResumable : kNotResumable;
    }
    applyIndexedSessionTitleLocked(record);
    noteChange();
  }
  const json::Value encoded = encodeStoredRecoveryIndex(recoveryIndex_);
  if (std::string text = json::marshal(encoded); text != storedRecoveryIndexText_) {
    if (auto stored = stateDB_->put(kRecoveryIndexKey, encoded); !stored) return stored;
    storedRecoveryIndexText_ = std::move(text);
  }
  return sessionsChanged ? persistSessionsLocked() : Status{};
}

Result<std::vector<RecoveryCandidate>> Server::sessionRecoveryIndex(std::string_view agentId,
                                                                    std::string_view directory) {
  const std::string agent = trimmed(agentId);
  if (agent.empty()) return fail("Agent is required");
  const auto adapter = recoveryAdapter(agent);
  if (!adapter || !adapter->ResumeSupported()) return std::vector<RecoveryCandidate>{};
  const std::lock_guard lock(mu_);
  return importableRecoveryCandidates(recoveryIndex_, agent, directory, ownedNativeIDsLocked(agent, true));
}

Result<Session> Server::bindNativeSessionID(std::string_view sessionId, std::string_view nativeSessionId) {
  const std::string id = trimmed(sessionId);
  const std::string nativeId = trimmed(nativeSessionId);
  if (id.empty() || nativeId.empty()) return fail("session and native session ID are required");
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return fail("session not found");
  Session& record = found->second.record;
  if (!record.resumeSupported) return fail("Agent session resume is not supported");
  if (record.live()) return fail("cannot change the native identity of an active session");
  const auto indexed = recoveryIndex_.find(recoveryKey(record.agentId, nativeId));
  if (indexed == recoveryIndex_.end() || !indexed->second.resumable ||
      !sameRecoveryDirectory(indexed->second.workingDirectory, record.workingDirectory)) {
    return fail("native session is not indexed for this Agent and directory");
  }
  if (sessionStarts_.contains(id)) return fail("session is already starting");
  if (nativeSessionOwnedLocked(record.agentId, nativeId, id)) return fail(std::string(kNativeSessionOwned));
  record.nativeSessionId = nativeId;
  record.candidateNativeSessionId.clear();
  record.nativeSessionState = kNativeConfirmed;
  record.resumabilityState = kResumable;
  record.nativeSessionBaseline.clear();
  found->second.idTail.clear();
  applyIndexedSessionTitleLocked(record);
  if (auto persisted = persistSessionsLocked(); !persisted) return fail(persisted.error());
  return record;
}

Response sessionRecoveryIndexAction(Server& server, RoutingService&, const Request& request) {
  auto list = server.sessionRecoveryIndex(request.recoveryAgentId, request.recoveryDirectory);
  if (!list) return Response::failure(list.error().message());
  Response reply = Response::success();
  for (const RecoveryCandidate& candidate : *list) reply.recovery.push_back(toJson(candidate));
  return reply;
}

Response sessionBindNativeIdAction(Server& server, RoutingService&, const Request& request) {
  auto session = server.bindNativeSessionID(request.sessionId, request.nativeSessionId);
  if (!session) return Response::failure(session.error().message());
  Response reply = Response::success();
  reply.session = toJson(*session);
  return reply;
}

}  // namespace orvane::taskdaemon
