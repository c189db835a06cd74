// Lease renewal and the attach information that hands a client the host's
// endpoint and token.

#include "agent/taskdaemon/sessions/session_leases.h"

#include <cerrno>

#include "agent/taskdaemon/sessions/sessions.h"
#include "common/gofmt.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kAttachInfoSnapshotLimit = std::chrono::seconds(2);

}  // namespace

bool leaseLive(const ManagedSession& entry, LeaseClock::time_point now) {
  if (entry.record.status != kSessionRunning || entry.controllerID.empty()) return false;
  return !entry.controllerDeadline || now < *entry.controllerDeadline;
}

Session sessionWithController(const ManagedSession& entry, LeaseClock::time_point now) {
  Session view = entry.record;
  if (leaseLive(entry, now)) {
    view.attached = true;
    view.attachmentKind = entry.controllerKind;
  }
  return view;
}

void clearController(ManagedSession& entry) {
  entry.controllerID.clear();
  entry.controllerKind.clear();
  entry.controllerDeadline.reset();
}

bool definitiveSessionHostFailure(const std::optional<Error>& error) {
  return error && !error->isErrno(ETIMEDOUT);
}

LeaseClock::time_point Sessions::leaseNow() const {
  return settings_.leaseClock ? settings_.leaseClock() : LeaseClock::now();
}

Result<Session> Sessions::heartbeatSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                                std::chrono::milliseconds lease) {
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return fail("session not found");
  ManagedSession& entry = found->second;
  if (attachmentId.empty() || attachmentId != entry.controllerID) return fail("会话已在其他窗口打开");
  const auto now = leaseNow();
  if (entry.controllerDeadline && now >= *entry.controllerDeadline) {
    clearController(entry);
    return fail("会话控制权已失效，请重新打开");
  }
  entry.controllerDeadline = now + lease;
  return sessionWithController(entry, now);
}

Result<Session> Sessions::sessionAttachInfo(std::string_view sessionId) {
  auto view = rawSession(sessionId);
  if (!view) return fail(view.error());
  if (view->status != kSessionRunning) return fail(sprintf("session is not running (status: %s)", view->status));
  if (unicode::trimSpace(view->endpoint).empty() || unicode::trimSpace(view->token).empty()) {
    return fail("session terminal endpoint is unavailable");
  }
  auto snapshot = sessionHostSnapshotWithTimeout(kAttachInfoSnapshotLimit, *view);
  if (!snapshot) return fail(errorf("session terminal is unavailable: %w", snapshot.error()));
  if (snapshot->exited) {
    markSessionExited(sessionId);
    return fail("session is not running (status: exited)");
  }
  return view;
}

}  // namespace orvane::taskdaemon
