// Lease renewal, the attach information that hands a client the host's
// endpoint and token, and the IPC actions of session control.

#include "agent/taskdaemon/sessions/session_leases.h"

#include <cerrno>

#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/sessions/session_control_actions.h"
#include "common/gofmt.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kAttachInfoSnapshotLimit = std::chrono::seconds(2);

Response withSession(const Result<Session>& session) {
  if (!session) return Response::failure(session.error().message());
  Response reply = Response::success();
  reply.session = toJson(*session);
  return reply;
}

}  // namespace

bool leaseLive(const managedSession& entry, LeaseClock::time_point now) {
  if (entry.record.status != kSessionRunning || entry.controllerID.empty()) return false;
  return !entry.controllerDeadline || now < *entry.controllerDeadline;
}

Session sessionWithController(const managedSession& entry, LeaseClock::time_point now) {
  Session view = entry.record;
  if (leaseLive(entry, now)) {
    view.attached = true;
    view.attachmentKind = entry.controllerKind;
  }
  return view;
}

void clearController(managedSession& entry) {
  entry.controllerID.clear();
  entry.controllerKind.clear();
  entry.controllerDeadline.reset();
}

bool definitiveSessionHostFailure(const std::optional<Error>& error) {
  return error && !error->isErrno(ETIMEDOUT);
}

LeaseClock::time_point Server::leaseNow() const {
  return options_.sessions.leaseClock ? options_.sessions.leaseClock() : LeaseClock::now();
}

Result<Session> Server::heartbeatSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                                std::chrono::milliseconds lease) {
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return fail("session not found");
  managedSession& entry = found->second;
  if (attachmentId.empty() || attachmentId != entry.controllerID) return fail("会话已在其他窗口打开");
  const auto now = leaseNow();
  if (entry.controllerDeadline && now >= *entry.controllerDeadline) {
    clearController(entry);
    return fail("会话控制权已失效，请重新打开");
  }
  entry.controllerDeadline = now + lease;
  return sessionWithController(entry, now);
}

Result<Session> Server::sessionAttachInfo(std::string_view sessionId) {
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

Response sessionControlAcquireAction(Server& server, RoutingService&, const Request& request) {
  return withSession(server.acquireSessionControl(request.sessionId, request.attachmentId, request.attachmentKind,
                                                  kSessionControlLease));
}

Response sessionControlHeartbeatAction(Server& server, RoutingService&, const Request& request) {
  return withSession(server.heartbeatSessionControl(request.sessionId, request.attachmentId, kSessionControlLease));
}

Response sessionControlReleaseAction(Server& server, RoutingService&, const Request& request) {
  return withSession(server.releaseSessionControl(request.sessionId, request.attachmentId));
}

Response sessionAttachInfoAction(Server& server, RoutingService&, const Request& request) {
  auto session = server.sessionAttachInfo(request.sessionId);
  Response reply = withSession(session);
  if (session) reply.attach = toJson(AttachInfo{session->endpoint, session->token});
  return reply;
}

}  // namespace orvane::taskdaemon
