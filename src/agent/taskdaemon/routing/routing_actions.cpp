// The actions of the shared API router and the routing state: request
// members in, the routing's JSON out.

#include <array>
#include <string_view>

#include "agent/taskdaemon/routing/routing.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::array<std::string_view, 9> kRoutingActions = {
    "routing_prepare", "routing_commit",      "routing_finish",        "routing_rollback",          "routing_snapshot",
    "routing_verify",  "routing_ack_restart", "routing_refresh_types", "routing_refresh_candidate"};

// The request's value as a tree; its text was parsed with the request, so
// it parses.
json::Value valueTree(const Request& request) {
  if (!request.value) return {};
  auto tree = request.value->parsed();
  return tree ? std::move(*tree) : json::Value();
}

// An absent value or one that is not {"apiUrl": text} is refused; null
// reads as an empty address, as the decoder reads it.
Response catalogRefresh(RoutingService& routing, const Request& request) {
  if (!request.value) return Response::failure("invalid catalog refresh request");
  std::string apiUrl;
  const json::Value value = valueTree(request);
  if (!value.is_null()) {
    if (!value.is_object()) return Response::failure("invalid catalog refresh request");
    auto url = json::stringMember(value, "apiUrl");
    if (!url) return Response::failure("invalid catalog refresh request");
    apiUrl = url->value_or("");
  }
  return replyValue(routing.refreshAPICatalog(Context::background(), apiUrl));
}

}  // namespace

void registerRoutingActions(ActionTable& table, std::shared_ptr<RoutingService> routing) {
  const auto ensure = [routing](const Request& request) {
    return replyValue(routing->ensureAgentProxy(request.agentId, request.proxy.value_or(json::Value())));
  };
  table.add("agent_proxy_ensure", ensure);
  table.add("agent_proxy_reload", ensure);
  table.add("agent_proxy_status",
            [routing](const Request& request) { return replyValue(routing->agentProxyStatus(request.agentId)); });
  table.add("agent_proxy_stop",
            [routing](const Request& request) { return replyStatus(routing->stopAgentProxy(request.agentId)); });
  table.add("agent_proxy_clear_all", [routing](const Request&) { return replyStatus(routing->clearAgentProxies()); });
  table.add("api_catalog_refresh", [routing](const Request& request) { return catalogRefresh(*routing, request); });
  for (const std::string_view action : kRoutingActions) {
    table.add(action, [routing](const Request& request) {
      return replyValue(routing->routingAction(request.action, valueTree(request)));
    });
  }
}

}  // namespace orvane::taskdaemon
