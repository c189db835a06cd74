// The sessions' side of the recovery index: the native identifiers they
// hold, the identity, resumability and titles they take from a refreshed
// index, and the binding of an indexed native session to a session that is
// not active.

#include <algorithm>

#include "agent/sessionadapter/adapter.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

constexpr std::string_view kNativeSessionOwned = "该原生会话已在会话列表中或正在导入，请从会话列表打开";

}  // namespace

NativeIdSet Sessions::ownedNativeIds(std::string_view agentId, bool withStarts) {
  NativeIdSet owned;
  const auto add = [&owned](std::string_view confirmed, std::string_view candidate) {
    for (const std::string_view id : {unicode::trimSpace(confirmed), unicode::trimSpace(candidate)}) {
      if (!id.empty()) owned.emplace(id);
    }
  };
  const std::lock_guard lock(mu_);
  for (const auto& [id, entry] : sessions_) {
    if (entry.record.agentId == agentId) add(entry.record.nativeSessionId, entry.record.candidateNativeSessionId);
  }
  if (!withStarts) return owned;
  for (const auto& [id, spec] : sessionStarts_) {
    if (spec.agentId == agentId) add(spec.nativeSessionId, spec.candidateNativeSessionId);
  }
  return owned;
}

void Sessions::applyIndexedSessionTitleLocked(Session& record) const {
  const std::string_view nativeId = unicode::trimSpace(record.nativeSessionId);
  if (record.nameCustomized || nativeId.empty()) return;
  const auto indexed = recovery_->indexedSession(record.agentId, record.nativeSessionId);
  if (!indexed) return;
  if (const std::string_view name = unicode::trimSpace(indexed->name); !name.empty()) record.name = name;
}

Status Sessions::applyRecoveryRefresh(std::string_view agentId, const NativeIdSet& resumable) {
  const std::string agent(agentId);
  const std::lock_guard lock(mu_);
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
      record.resumabilityState = sessionadapter::defaultResumable(agent) ? kResumable : kNotResumable;
    }
    applyIndexedSessionTitleLocked(record);
    noteChange();
  }
  return sessionsChanged ? persistSessionsLocked() : Status{};
}

Result<Session> Sessions::bindNativeSessionID(std::string_view sessionId, std::string_view nativeSessionId) {
  const std::string id = trimmed(sessionId);
  const std::string nativeId = trimmed(nativeSessionId);
  if (id.empty() || nativeId.empty()) return fail("session and native session ID are required");
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return fail("session not found");
  Session& record = found->second.record;
  if (!record.resumeSupported) return fail("Agent session resume is not supported");
  if (record.live()) return fail("cannot change the native identity of an active session");
  const auto indexed = recovery_->indexedSession(record.agentId, nativeId);
  if (!indexed || !indexed->resumable || !sameRecoveryDirectory(indexed->workingDirectory, record.workingDirectory)) {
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

}  // namespace orvane::taskdaemon
