// The IPC actions of terminal sessions: request members in, session records
// out. "session_stream" takes its connection over; "session_recovery_index"
// is the recovery index's.

#include "agent/taskdaemon/sessions/session_leases.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/gofmt.h"

namespace orvane::taskdaemon {
namespace {

Response withSession(const Result<Session>& session) {
  if (!session) return replyError(session.error());
  Response reply = Response::success();
  reply.session = toJson(*session);
  return reply;
}

std::vector<json::Value> listJson(const std::vector<Session>& sessions) {
  std::vector<json::Value> list;
  list.reserve(sessions.size());
  for (const Session& session : sessions) list.push_back(toJson(session));
  return list;
}

}  // namespace

void Sessions::registerActions(ActionTable& table) {
  // Every handler holds the service, as a connection worker may outlive the
  // daemon's close.
  const std::shared_ptr<Sessions> self = shared_from_this();

  table.add("session_start", [self](const Request& request) {
    if (!request.session) return Response::failure("session is required");
    auto spec = decodeSessionSpec(*request.session);
    if (!spec) return Response::failure(sprintf("invalid request: %v", spec.error()));
    return withSession(self->startSession(*spec));
  });
  table.add("session_list", [self](const Request&) {
    Response reply = Response::success();
    reply.sessions = listJson(self->listSessions());
    return reply;
  });
  table.add("session_list_page", [self](const Request& request) {
    SessionPage page = self->listSessionsPage(request.sessionCursor, request.sessionCursorKey,
                                              request.sessionPageSize, request.sessionQuery);
    Response reply = Response::success();
    reply.sessions = listJson(page.sessions);
    reply.nextCursor = page.nextCursor;
    reply.nextCursorKey = std::move(page.nextCursorKey);
    reply.hasMore = page.hasMore;
    return reply;
  });
  table.add("session_status",
            [self](const Request& request) { return withSession(self->sessionStatus(request.sessionId)); });
  table.add("session_rename", [self](const Request& request) {
    return withSession(self->renameSession(request.sessionId, request.sessionName));
  });
  table.add("session_attach_info", [self](const Request& request) {
    auto session = self->sessionAttachInfo(request.sessionId);
    Response reply = withSession(session);
    if (session) reply.attach = toJson(AttachInfo{session->endpoint, session->token});
    return reply;
  });
  table.add("session_control_acquire", [self](const Request& request) {
    return withSession(self->acquireSessionControl(request.sessionId, request.attachmentId, request.attachmentKind,
                                                   kSessionControlLease));
  });
  table.add("session_control_heartbeat", [self](const Request& request) {
    return withSession(self->heartbeatSessionControl(request.sessionId, request.attachmentId, kSessionControlLease));
  });
  table.add("session_control_release", [self](const Request& request) {
    return withSession(self->releaseSessionControl(request.sessionId, request.attachmentId));
  });
  table.add("session_attach", [self](const Request& request) {
    auto polled = self->pollSession(request.sessionId, request.cursor);
    if (!polled) return replyError(polled.error());
    Response response = Response::success();
    response.value = toJson(*polled);
    return response;
  });
  // The session in `sessionId`, the attachment in `taskId`.
  table.addStream("session_stream", [self](const Request& request, int connection) {
    self->streamSession(request.sessionId, request.taskId, request.attachmentKind, connection);
  });
  // The attachment in `taskId`.
  table.add("session_write", [self](const Request& request) {
    return replyStatus(self->writeSession(request.sessionId, request.taskId, request.data));
  });
  table.add("session_resize", [self](const Request& request) {
    return replyStatus(self->resizeSession(request.sessionId, request.cols, request.rows));
  });
  table.add("session_stop", [self](const Request& request) { return withSession(self->stopSession(request.sessionId)); });
  table.add("session_bind_native_id", [self](const Request& request) {
    return withSession(self->bindNativeSessionID(request.sessionId, request.nativeSessionId));
  });
}

}  // namespace orvane::taskdaemon
