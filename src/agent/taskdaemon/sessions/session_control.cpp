// The control lease of a session (which attachment's input reaches the
// agent), the answer view that shows it, and the end of a session whose
// host reports that its program has exited.

#include "agent/taskdaemon/sessions/session_leases.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/gofmt.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {

Result<Session> Sessions::rawSession(std::string_view sessionId) {
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return fail("session not found");
  return sessionWithController(found->second, leaseNow());
}

Result<Session> Sessions::acquireSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                              std::string_view kind, std::chrono::milliseconds lease) {
  const std::string_view attachment = unicode::trimSpace(attachmentId);
  if (attachment.empty()) return fail("attachment id is required");
  const std::string_view controllerKind = kind == "app" || kind == "terminal" ? kind : "app";
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return fail("session not found");
  ManagedSession& entry = found->second;
  if (entry.record.status != kSessionRunning) {
    return fail(sprintf("session is not running (status: %s)", entry.record.status));
  }
  entry.controllerID = attachment;
  entry.controllerKind = controllerKind;
  entry.controllerDeadline.reset();
  const auto now = leaseNow();
  if (lease > std::chrono::milliseconds::zero()) entry.controllerDeadline = now + lease;
  if (auto persisted = persistSessionsLocked(); !persisted) return fail(persisted.error());
  return sessionWithController(entry, now);
}

Result<Session> Sessions::releaseSessionControl(std::string_view sessionId, std::string_view attachmentId) {
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return fail("session not found");
  if (attachmentId == found->second.controllerID) clearController(found->second);
  return sessionWithController(found->second, leaseNow());
}

bool Sessions::sessionControlOwned(std::string_view sessionId, std::string_view attachmentId) {
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end() || found->second.controllerID != attachmentId) return false;
  return !found->second.controllerDeadline || leaseNow() < *found->second.controllerDeadline;
}

void Sessions::markSessionExited(std::string_view sessionId) {
  finalizeNativeSessionIdentity(sessionId);
  std::string agentId;
  {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end() || found->second.record.status != kSessionRunning) return;
    ManagedSession& entry = found->second;
    agentId = entry.record.agentId;
    entry.record.status = kSessionExited;
    entry.record.pid = 0;
    entry.record.stoppedAt = timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now());
    if (entry.record.nativeSessionState == kNativePending) {
      entry.record.nativeSessionState = kNativeUnavailable;
      entry.record.nativeSessionBaseline.clear();
    }
    clearController(entry);
    if (auto persisted = persistSessionsLocked(); !persisted) {
      log::warn("persist sessions failed", {{"sessionId", std::string(sessionId)}, {"error", persisted.error()}});
    }
  }
  recovery_->queueRefresh(agentId);
}

}  // namespace orvane::taskdaemon
