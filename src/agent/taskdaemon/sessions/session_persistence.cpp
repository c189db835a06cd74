// Sessions across daemon restarts: every change rewrites all rows; a
// starting daemon reads them back, brings them to the current rules, adopts
// the hosts of this version that still run, ends verified hosts of other
// versions, and marks the rest "interrupted". Hosts that cannot be verified
// are never touched.

#include "agent/taskdaemon/sessions/session_persistence.h"

#include <array>
#include <system_error>
#include <thread>

#include "agent/agentruntime/agentruntime.h"
#include "agent/localstore/store.h"
#include "agent/taskdaemon/sessions/session_process.h"
#include "agent/taskdaemon/sessions/session_rows.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/fd_io.h"
#include "platform/platform_info.h"
#include "platform/process_info.h"
#include "platform/thread.h"

namespace orvane::taskdaemon {
namespace {

using namespace std::chrono_literals;

constexpr int kRehydrateAttempts = 8;

// A daemon killed while starting sessions saved their ids, not always their
// records: every verified host of such a session that no loaded record holds
// is ended, so that no host runs that no daemon knows.
void endHostsOfUnsavedStarts(localstore::Store& store,
                             const std::map<std::string, ManagedSession, std::less<>>& loaded) {
  std::vector<std::string> starting;
  (void)store.get(kStartingSessionsKey, [&starting](const json::Value& value) -> Status {
    if (!value.is_array()) return {};
    for (const json::Value& id : value) {
      if (id.is_string() && !id.get_ref<const std::string&>().empty()) starting.push_back(id.get<std::string>());
    }
    return {};
  });
  if (starting.empty()) return;
  for (const platform::ProcessStat& process : platform::listProcesses()) {
    const auto argv = platform::readProcessArgv(process.pid);
    if (!argv) continue;
    for (const std::string& id : starting) {
      if (!sessionHostArgvMatches(*argv, id, "")) continue;
      const auto kept = loaded.find(id);
      if (kept != loaded.end() && kept->second.record.status == kSessionRunning && kept->second.record.pid == process.pid) {
        continue;
      }
      SessionHostIdentity identity = inspectSessionHost(process.pid, id, "");
      if (!identity.anyVersion) continue;
      const SessionProcessHandle handle{process.pid, identity.pidfd.get()};
      if (auto stopped = stopSessionProcess(handle, process.pid, id, ""); !stopped) {
        log::warn("end session host of an unsaved start failed", {{"sessionId", id}, {"error", stopped.error()}});
      }
    }
  }
  if (auto cleared = store.deleteKey(kStartingSessionsKey); !cleared) {
    log::warn("clear session starts failed", {{"error", cleared.error()}});
  }
}

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string now() { return timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()); }

Result<std::vector<Session>> decodeLegacySessions(const json::Value& value) {
  std::vector<Session> records;
  if (value.is_null()) return records;
  if (!value.is_array()) return fail(json::typeError(value, "[]taskdaemon.Session"));
  for (const json::Value& item : value) {
    auto record = decodeSession(item);
    if (!record) return fail(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// The stored rows; the legacy list when the table is empty.
Result<std::vector<Session>> readStoredSessions(localstore::Store& store) {
  auto rows = store.listSessions();
  if (!rows) return fail(rows.error());
  std::vector<Session> records;
  for (const localstore::SessionRow& row : *rows) {
    auto record = sessionFromPayload(store, row.sessionID, row.payload);
    if (!record) return fail(record.error());
    records.push_back(std::move(*record));
  }
  if (!rows->empty()) return records;
  auto found = store.get(kLegacySessionsKey, [&records](const json::Value& value) -> Status {
    auto legacy = decodeLegacySessions(value);
    if (!legacy) return fail(legacy.error());
    records = std::move(*legacy);
    return {};
  });
  if (!found) return fail(found.error());
  return records;
}

// The wait after the given number of failed attempts: 100 ms, then 150 ms
// more for each.
std::chrono::milliseconds rehydrateDelay(int attemptsMade) { return 100ms + 150ms * (attemptsMade - 1); }

}  // namespace

std::string confirmWithAgentAdapter(const Session& session, std::string_view candidate,
                                    std::string_view observationStartedAt) {
  const std::string profile = session.nativeSessionProfile ? json::marshal(*session.nativeSessionProfile) : "";
  const auto agent =
      agentruntime::forVersion(session.agentId, session.agentVersion, platform::kPlatformKey, profile);
  const auto adapter = agent ? agent->sessionAdapter() : nullptr;
  if (!adapter) return {};
  return adapter->confirmCandidate(session.workingDirectory, candidate, observationStartedAt, {});
}

void normalizePersistedNativeIdentity(Session& s, const NativeCandidateConfirmer& confirm) {
  if (s.resumabilityState != kResumable && s.resumabilityState != kNotResumable) {
    s.resumabilityState = kResumabilityUnknown;
  }
  const std::string nativeId = trimmed(s.nativeSessionId);
  if (!s.nativeSessionState.empty()) {
    if (s.nativeSessionState == kNativePending && s.status != kSessionRunning) {
      s.nativeSessionState = nativeId.empty() ? kNativeUnavailable : kNativeConfirmed;
      s.nativeSessionBaseline.clear();
    }
    if (s.nativeSessionState == kNativePending && !nativeId.empty() && trimmed(s.candidateNativeSessionId).empty()) {
      s.candidateNativeSessionId = nativeId;
    }
    if (s.nativeSessionState == kNativeConfirmed && nativeId.empty()) s.nativeSessionState = kNativeUnavailable;
    if (s.nativeSessionState == kNativeUnavailable) s.nativeSessionBaseline.clear();
    return;
  }
  // A record from before native identity tracking.
  if (s.resumeSupported && !nativeId.empty()) {
    const std::string confirmed = confirm ? confirm(s, nativeId, s.startedAt) : std::string();
    if (!confirmed.empty()) {
      s.nativeSessionId = confirmed;
      s.nativeSessionState = kNativeConfirmed;
    } else {
      s.candidateNativeSessionId = nativeId;
      s.nativeSessionState = kNativePending;
    }
    s.resumabilityState = kResumabilityUnknown;
    return;
  }
  if (s.resumeSupported && s.status == kSessionRunning) {
    s.nativeSessionState = kNativePending;
    return;
  }
  s.nativeSessionState = kNativeUnavailable;
  s.nativeSessionBaseline.clear();
}

bool shouldRehydrateNativeSession(const Session& s) {
  return s.resumeSupported && !trimmed(s.workingDirectory).empty() && s.nativeSessionState == kNativeUnavailable &&
         !trimmed(s.candidateNativeSessionId).empty();
}

Status Sessions::load() {
  auto records = readStoredSessions(*store_);
  if (!records) return fail(records.error());

  std::map<std::string, ManagedSession, std::less<>> loaded;
  std::map<std::string, std::shared_ptr<const UniqueFd>, std::less<>> adopted;
  std::vector<std::string> reconcile;
  std::vector<std::string> rehydrate;
  for (Session& record : *records) {
    const bool wasRunning = record.status == kSessionRunning;
    record.logPath.clear();
    normalizePersistedNativeIdentity(record);
    std::shared_ptr<const UniqueFd> host;
    bool interrupted = false;
    if (wasRunning && record.pid > 1) {
      SessionHostIdentity identity = inspectSessionHost(record.pid, record.sessionId, version_);
      if (identity.thisVersion) {
        host = std::make_shared<const UniqueFd>(std::move(identity.pidfd));
      } else {
        // The host of this session left by a daemon of another version.
        if (identity.anyVersion) {
          const SessionProcessHandle handle{static_cast<pid_t>(record.pid), identity.pidfd.get()};
          if (auto stopped = stopSessionProcess(handle, record.pid, record.sessionId, ""); !stopped) {
            log::warn("stop session host of another version failed",
                      {{"sessionId", record.sessionId}, {"error", stopped.error()}});
          }
        }
        record.status = kSessionInterrupted;
        record.pid = 0;
        record.stoppedAt = now();
        interrupted = true;
      }
    }
    if (!interrupted && shouldRehydrateNativeSession(record)) rehydrate.push_back(record.sessionId);
    const std::string id = record.sessionId;
    if (wasRunning) reconcile.push_back(id);
    if (host) adopted.insert_or_assign(id, host);
    else adopted.erase(id);
    ManagedSession entry;
    entry.record = std::move(record);
    loaded.insert_or_assign(id, std::move(entry));
  }

  endHostsOfUnsavedStarts(*store_, loaded);

  {
    const std::lock_guard lock(mu_);
    sessions_ = std::move(loaded);
    adoptedSessionHosts_ = adopted;
    if (auto persisted = persistSessionsLocked(); !persisted) return persisted;
  }
  if (auto deleted = store_->deleteKey(kLegacySessionsKey); !deleted) return deleted;

  for (const auto& [id, host] : adopted) watchAdoptedSessionHost(id, host);
  for (const std::string& id : reconcile) startWorker("taskd-reconcile", [this, id] { reconcileLoadedSession(id); });
  for (const std::string& id : rehydrate) startWorker("taskd-rehydrate", [this, id] { rehydrateLoadedNativeSession(id); });
  return {};
}

// The status check of a session found running at load ends it "exited"
// when its host is gone; a host that answers resumes the observation of a
// "pending" native identity.
void Sessions::reconcileLoadedSession(const std::string& sessionId) {
  const auto checked = sessionStatus(sessionId);
  if (checked && checked->status == kSessionRunning && checked->nativeSessionState == kNativePending) {
    // Adopted: no app-server observer.
    startNativeIdentityObservers(*checked, false);
  }
}

void Sessions::rehydrateLoadedNativeSession(const std::string& sessionId) {
  for (int attempt = 1; attempt <= kRehydrateAttempts; ++attempt) {
    Session copy;
    {
      const std::lock_guard lock(mu_);
      const auto found = sessions_.find(sessionId);
      if (found == sessions_.end()) return;
      const Session& record = found->second.record;
      if (record.nativeSessionState == kNativeConfirmed || !record.resumeSupported) return;
      copy.agentId = record.agentId;
      copy.agentVersion = record.agentVersion;
      copy.workingDirectory = record.workingDirectory;
      copy.candidateNativeSessionId = record.candidateNativeSessionId;
      copy.nativeSessionProfile = record.nativeSessionProfile;
    }
    const std::string confirmed = confirmWithAgentAdapter(copy, copy.candidateNativeSessionId, "");
    if (!confirmed.empty()) {
      const std::lock_guard lock(mu_);
      const auto found = sessions_.find(sessionId);
      if (found == sessions_.end() || found->second.record.nativeSessionState == kNativeConfirmed) return;
      Session& record = found->second.record;
      record.nativeSessionId = confirmed;
      record.candidateNativeSessionId = confirmed;
      record.nativeSessionState = kNativeConfirmed;
      record.nativeSessionBaseline.clear();
      found->second.idTail.clear();
      if (auto persisted = persistSessionsLocked(); !persisted) {
        log::warn("persist sessions failed", {{"sessionId", sessionId}, {"error", persisted.error()}});
      }
      return;
    }
    if (attempt == kRehydrateAttempts || sessionLoadCtx_.waitFor(rehydrateDelay(attempt))) return;
  }
}

// An adopted host is no child of this daemon, so no waiter reaps it: its
// pidfd tells when it ends, which ends its session as a status check would.
void Sessions::watchAdoptedSessionHost(const std::string& sessionId, std::shared_ptr<const UniqueFd> host) {
  try {
    platform::startThread("taskd-adopted", [weak = weak_from_this(), sessionId, host, ctx = sessionLoadCtx_] {
      const std::array<int, 2> watched{host->get(), ctx.wakeFd()};
      const auto ready = platform::waitAnyReadable(watched);
      if (!ready || *ready != 0 || ctx.done()) return;
      const auto self = weak.lock();
      if (!self) return;
      {
        const std::lock_guard lock(self->mu_);
        const auto held = self->adoptedSessionHosts_.find(sessionId);
        if (held == self->adoptedSessionHosts_.end() || held->second != host) return;
        self->adoptedSessionHosts_.erase(held);
        // A session started again under this id belongs to its new host.
        const auto found = self->sessions_.find(sessionId);
        if (found == self->sessions_.end() || found->second.child) return;
      }
      self->markSessionExited(sessionId);
    }).detach();
  } catch (const std::system_error& e) {
    // The session runs on; only its end goes unnoticed until a status check.
    log::error("session waiter failed", {{"sessionId", sessionId}, {"error", std::string(e.what())}});
  }
}

}  // namespace orvane::taskdaemon
