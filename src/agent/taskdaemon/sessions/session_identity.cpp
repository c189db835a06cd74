// The agent's own (native) session identifier of a daemon session: captured
// from the terminal output, confirmed against the agent's files by its
// adapter, watched by observers while the session runs and settled when it
// ends.

#include <algorithm>

#include "agent/agentruntime/agentruntime.h"
#include "agent/sessionadapter/codex_adapter.h"
#include "agent/taskdaemon/sessions/codex_observer.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/process_log.h"
#include "common/unicode.h"
#include "platform/fd_io.h"
#include "platform/process_info.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::size_t kIdTailBytes = 4096;
constexpr auto kObserverSnapshotLimit = std::chrono::seconds(2);
constexpr std::size_t kObserverBuffer = 16384;
constexpr int kFastPollingMisses = 120;
constexpr auto kFastPollingWait = std::chrono::milliseconds(250);
constexpr auto kSlowPollingWait = std::chrono::seconds(1);

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string profileText(const std::optional<json::Value>& profile) {
  return profile ? json::marshal(*profile) : std::string();
}

std::shared_ptr<const sessionadapter::Adapter> adapterFor(std::string_view agentId, std::string_view version,
                                                          const std::optional<json::Value>& profile) {
  const auto runtime = agentruntime::forVersion(agentId, version, "", profileText(profile));
  return runtime ? runtime->sessionAdapter() : nullptr;
}

// What the resolution needs of a session, copied under the lock.
struct PendingIdentity {
  std::string agentId;
  std::string agentVersion;
  std::string workingDirectory;
  std::string candidate;
  std::string observationStartedAt;
  std::optional<json::Value> profile;
  std::vector<std::string> baseline;
  std::int64_t pid = 0;
};

void confirm(ManagedSession& entry, std::string nativeId) {
  entry.record.nativeSessionId = std::move(nativeId);
  entry.record.nativeSessionState = kNativeConfirmed;
  entry.record.nativeSessionBaseline.clear();
  entry.idTail.clear();
}

// Another session already confirmed with exactly this identifier.
bool confirmedElsewhere(const SessionMap& sessions, std::string_view sessionId, std::string_view nativeId) {
  return std::any_of(sessions.begin(), sessions.end(), [&](const auto& item) {
    return item.first != sessionId && item.second.record.nativeSessionState == kNativeConfirmed &&
           item.second.record.nativeSessionId == nativeId;
  });
}

}  // namespace

std::vector<std::string> Sessions::captureNativeBaseline(const SessionSpec& spec) {
  const auto adapter = adapterFor(spec.agentId, spec.agentVersion, spec.nativeSessionProfile);
  return adapter ? adapter->captureBaseline(spec.workingDirectory) : std::vector<std::string>{};
}

void Sessions::captureNativeSessionID(std::string_view sessionId, std::string_view output) {
  if (output.empty()) return;
  {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end() || found->second.record.nativeSessionState == kNativeConfirmed) return;
    ManagedSession& entry = found->second;
    // The last 4096 bytes: an identifier split across two runs is whole here.
    std::string tail = entry.idTail;
    tail.append(output);
    if (tail.size() > kIdTailBytes) tail.erase(0, tail.size() - kIdTailBytes);
    const auto adapter = adapterFor(entry.record.agentId, entry.record.agentVersion, entry.record.nativeSessionProfile);
    const std::string id = adapter ? adapter->captureNativeId(tail) : std::string();
    if (id.empty()) {
      entry.idTail = std::move(tail);
      return;
    }
    if (adapter->trustCapturedId()) {
      confirm(entry, id);
      (void)persistSessionsLocked();
      return;
    }
    entry.idTail = std::move(tail);
    if (entry.record.candidateNativeSessionId != id) {
      entry.record.candidateNativeSessionId = id;
      (void)persistSessionsLocked();
    }
  }
  (void)resolveCandidateNativeSessionID(sessionId);
}

bool Sessions::resolveCandidateNativeSessionID(std::string_view sessionId) {
  PendingIdentity pending;
  {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) return false;
    const Session& record = found->second.record;
    if (record.nativeSessionState != kNativePending) return record.nativeSessionState == kNativeConfirmed;
    pending = {record.agentId,
               record.agentVersion,
               record.workingDirectory,
               record.candidateNativeSessionId,
               unicode::trimSpace(record.nativeSessionObservationStartedAt).empty()
                   ? record.startedAt
                   : record.nativeSessionObservationStartedAt,
               record.nativeSessionProfile,
               record.nativeSessionBaseline,
               record.pid};
  }

  // The agent's files are read without the lock.
  const auto adapter = adapterFor(pending.agentId, pending.agentVersion, pending.profile);
  if (!adapter) return false;
  std::string nativeId = adapter->confirmCandidate(pending.workingDirectory, pending.candidate,
                                                   pending.observationStartedAt, pending.baseline);
  if (nativeId.empty() && pending.agentId == kCodexAgentId && pending.pid > 0) {
    std::vector<int> processes;
    for (const pid_t pid : platform::descendants(static_cast<pid_t>(pending.pid))) processes.push_back(pid);
    nativeId = sessionadapter::codexProcessCandidate(pending.workingDirectory, processes,
                                                     pending.observationStartedAt, pending.baseline);
  }
  if (nativeId.empty()) return false;

  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return false;
  ManagedSession& entry = found->second;
  if (entry.record.nativeSessionState != kNativePending) return entry.record.nativeSessionState == kNativeConfirmed;
  // The first confirmation of an identifier wins; it never goes to a second
  // session.
  if (confirmedElsewhere(sessions_, sessionId, nativeId)) return false;
  confirm(entry, std::move(nativeId));
  (void)persistSessionsLocked();
  return true;
}

void Sessions::finalizeNativeSessionIdentity(std::string_view sessionId) {
  (void)resolveCandidateNativeSessionID(sessionId);
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end() || found->second.record.nativeSessionState != kNativePending) return;
  Session& record = found->second.record;
  std::string candidate = trimmed(record.candidateNativeSessionId);
  // A candidate that another session already holds as its confirmed
  // identifier is not this session's: two sessions would resume one
  // conversation.
  if (!candidate.empty() && confirmedElsewhere(sessions_, sessionId, candidate)) {
    record.candidateNativeSessionId.clear();
    candidate.clear();
  }
  if (candidate.empty()) {
    record.nativeSessionState = kNativeUnavailable;
  } else {
    record.nativeSessionId = std::move(candidate);
    record.candidateNativeSessionId.clear();
    record.nativeSessionState = kNativeConfirmed;
    record.resumabilityState = kResumabilityUnknown;
    found->second.idTail.clear();
  }
  record.nativeSessionBaseline.clear();
  (void)persistSessionsLocked();
}

void Sessions::startNativeIdentityObservers(const Session& record, bool startedHere) {
  const std::string id = record.sessionId;
  startWorker("taskd-id-output", [this, id] { observeNativeSessionID(id); });
  startWorker("taskd-id-poll", [this, id] { observeDurableNativeSessionID(id); });
  if (!watchesCodexAppServer(record.agentId, startedHere)) return;
  startWorker("taskd-id-codex", [this, id] {
    LockedCodexSessionBinder binder(mu_, sessions_, [this] { (void)persistSessionsLocked(); });
    (void)observeCodexAppServerThread(sessionWorkers_, id, binder);
  });
}

void Sessions::observeNativeSessionID(const std::string& sessionId) {
  // Still worth following: running and not yet confirmed.
  const auto following = [this, &sessionId] {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    return found != sessions_.end() && found->second.record.status == kSessionRunning &&
           found->second.record.nativeSessionState != kNativeConfirmed;
  };
  // A host that does not answer in time (a loaded machine) is asked again
  // while the session runs unconfirmed: giving up would leave the
  // identifier it prints unseen for the rest of the session.
  while (following()) {
    auto record = rawSession(sessionId);
    if (!record) return;
    if (followHostOutput(sessionId, *record, following)) return;
    if (sessionWorkers_.waitFor(kFastPollingWait)) return;
  }
}

// False when the host could not be reached; true once its output ended or
// the session is no longer worth following.
bool Sessions::followHostOutput(const std::string& sessionId, const Session& record,
                                const std::function<bool()>& following) {
  auto snapshot = sessionHostSnapshotWithTimeout(kObserverSnapshotLimit, record);
  if (!snapshot) return false;
  if (!snapshot->bootstrap.empty()) {
    captureNativeSessionID(sessionId, snapshot->bootstrap);
    if (!following()) return true;
  }
  auto stream = sessionHostStream(snapshot->cursor, record);
  if (!stream) return false;
  if (!stream->buffered.empty()) {
    captureNativeSessionID(sessionId, stream->buffered);
    if (!following()) return true;
  }
  char buffer[kObserverBuffer];
  while (true) {
    // Ends with the output, or when the daemon closes.
    const auto n = platform::readSome(stream->connection.get(), buffer, sessionWorkers_);
    if (!n || *n == 0) return true;
    captureNativeSessionID(sessionId, std::string_view(buffer, *n));
    if (!following()) return true;
  }
}

void Sessions::observeDurableNativeSessionID(const std::string& sessionId) {
  for (int misses = 1; !resolveCandidateNativeSessionID(sessionId); ++misses) {
    bool codex = false;
    {
      const std::lock_guard lock(mu_);
      const auto found = sessions_.find(sessionId);
      if (found == sessions_.end() || found->second.record.nativeSessionState != kNativePending ||
          found->second.record.status != kSessionRunning) {
        return;
      }
      codex = found->second.record.agentId == kCodexAgentId;
    }
    const auto wait = codex || misses >= kFastPollingMisses
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(kSlowPollingWait)
                          : kFastPollingWait;
    if (sessionWorkers_.waitFor(wait)) return;
  }
}

}  // namespace orvane::taskdaemon
