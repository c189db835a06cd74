// The action table: every action word the daemon knows and its handler.

#include <functional>
#include <string_view>
#include <unordered_map>

#include "agent/taskdaemon/launcher/runtime_paths.h"
#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/recovery/recovery_actions.h"
#include "agent/taskdaemon/sessions/session_actions.h"
#include "agent/taskdaemon/sessions/session_control_actions.h"
#include "agent/taskdaemon/tasks/task_actions.h"

namespace orvane::taskdaemon {
namespace {

using Handler = std::function<Response(Server&, RoutingService&, const Request&)>;

Response failed(const Error& error) { return Response::failure(error.message()); }

Response withValue(Result<json::Value> value) {
  if (!value) return failed(value.error());
  Response reply = Response::success();
  reply.value = std::move(*value);
  return reply;
}

Response done(const Status& status) { return status ? Response::success() : failed(status.error()); }

Response routingAction(Server&, RoutingService& routing, const Request& request) {
  return withValue(routing.routingAction(request.action, request.value.value_or(json::Value())));
}

}  // namespace

Response Server::handle(const Request& request) {
  if (request.version != kProtocolVersion) return Response::failure(std::string(kUnsupportedProtocol));

  static const std::unordered_map<std::string_view, Handler> table = {
      {"ping", [](Server&, RoutingService&, const Request&) { return Response::success(); }},
      {"info", [](Server& s, RoutingService&, const Request&) { return s.info(); }},
      // The connection worker ends the daemon once this reply is written.
      {"shutdown", [](Server&, RoutingService&, const Request&) { return Response::success(); }},

      // Install tasks.
      {"list", listAction},
      {"status", statusAction},
      {"submit", submitAction},
      {"cancel", cancelAction},
      {"log", logAction},
      {"continue_chatgpt_install", continueChatGPTInstallAction},

      {"state_get", [](Server& s, RoutingService&, const Request& r) { return s.stateGet(r); }},
      {"state_put", [](Server& s, RoutingService&, const Request& r) { return s.statePut(r); }},

      // Terminal sessions.
      {"session_start", sessionStartAction},
      {"session_list", sessionListAction},
      {"session_list_page", sessionListPageAction},
      {"session_status", sessionStatusAction},
      {"session_rename", sessionRenameAction},
      {"session_attach_info", sessionAttachInfoAction},
      {"session_control_acquire", sessionControlAcquireAction},
      {"session_control_heartbeat", sessionControlHeartbeatAction},
      {"session_control_release", sessionControlReleaseAction},
      {"session_attach", sessionAttachAction},
      {"session_write", sessionWriteAction},
      {"session_resize", sessionResizeAction},
      {"session_stop", sessionStopAction},
      {"session_bind_native_id", sessionBindNativeIdAction},
      {"session_recovery_index", sessionRecoveryIndexAction},

      // App runtimes.
      {"runtime_start", [](Server& s, RoutingService&, const Request& r) { return s.runtimeAction(r); }},
      {"runtime_status", [](Server& s, RoutingService&, const Request& r) { return s.runtimeAction(r); }},
      {"runtime_stop", [](Server& s, RoutingService&, const Request& r) { return s.runtimeAction(r); }},
      {"runtime_list", [](Server& s, RoutingService&, const Request& r) { return s.runtimeAction(r); }},

      // The shared API router and the routing state.
      {"agent_proxy_ensure",
       [](Server&, RoutingService& routing, const Request& r) {
         return withValue(routing.ensureAgentProxy(r.agentId, r.proxy.value_or(json::Value())));
       }},
      {"agent_proxy_reload",
       [](Server&, RoutingService& routing, const Request& r) {
         return withValue(routing.ensureAgentProxy(r.agentId, r.proxy.value_or(json::Value())));
       }},
      {"agent_proxy_status",
       [](Server&, RoutingService& routing, const Request& r) {
         return withValue(routing.agentProxyStatus(r.agentId));
       }},
      {"agent_proxy_stop",
       [](Server&, RoutingService& routing, const Request& r) { return done(routing.stopAgentProxy(r.agentId)); }},
      {"agent_proxy_clear_all",
       [](Server&, RoutingService& routing, const Request&) { return done(routing.clearAgentProxies()); }},
      {"api_catalog_refresh", [](Server& s, RoutingService&, const Request& r) { return s.catalogRefresh(r); }},
      {"routing_prepare", routingAction},
      {"routing_commit", routingAction},
      {"routing_finish", routingAction},
      {"routing_rollback", routingAction},
      {"routing_snapshot", routingAction},
      {"routing_verify", routingAction},
      {"routing_ack_restart", routingAction},
      {"routing_refresh_types", routingAction},
      {"routing_refresh_candidate", routingAction},
      // "session_stream" never gets here: the connection worker hands it to
      // the stream handler.
  };

  const auto found = table.find(request.action);
  if (found == table.end()) return Response::failure(std::string(kUnsupportedAction));
  return found->second(*this, *routing_, request);
}

Response Server::info() const {
  Response reply = Response::success();
  reply.version = version_;
  reply.startedAt = startedAt_;
  const TrustedRuntimePaths paths = trustedRuntimePaths();
  reply.executable = paths.executable.string();
  reply.workerPath = paths.worker.string();
  if (paths.error) reply.error = paths.error->message();
  return reply;
}

Response Server::catalogRefresh(const Request& request) {
  // An absent value or one that is not {"apiUrl": text} is refused; null
  // reads as an empty address, as the decoder reads it.
  if (!request.value) return Response::failure("invalid catalog refresh request");
  std::string apiUrl;
  if (!request.value->is_null()) {
    if (!request.value->is_object()) return Response::failure("invalid catalog refresh request");
    auto url = json::stringMember(*request.value, "apiUrl");
    if (!url) return Response::failure("invalid catalog refresh request");
    apiUrl = url->value_or("");
  }
  return withValue(routing_->refreshAPICatalog(Context::background(), apiUrl));
}

}  // namespace orvane::taskdaemon
