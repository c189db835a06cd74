#include "desktop/agentconfig/api_routes.h"

#include <array>

#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"

namespace orvane::desktop {
namespace {

// The shared router's fixed address; the daemon puts its own in place.
constexpr std::string_view kRouterListenAddress = "127.0.0.1:60011";

constexpr std::array<std::string_view, 9> kRoutingActions = {
    "routing_snapshot", "routing_refresh_types", "routing_verify",   "routing_refresh_candidate", "routing_prepare",
    "routing_commit",   "routing_finish",        "routing_rollback", "routing_ack_restart"};

// One request to the ensured daemon.
Result<DaemonResponse> ask(TaskStore& store, std::string_view action, const std::optional<json::Value>& payload) {
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  return runTaskHelper(store, *endpoint, action, std::nullopt, payload);
}

// The reply's value, or `missing` when it has none (absent or null).
Result<json::Value> requiredValue(Result<DaemonResponse> reply, std::string_view missing) {
  if (!reply) return fail(reply.error());
  if (!reply->value || reply->value->is_null()) return fail(std::string(missing));
  return *reply->value;
}

const std::string* textMember(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

json::Value localApiRouteConfig(const std::vector<LocalApiProvider>& providers) {
  return json::Value{
      {"authToken", ""}, {"listenAddress", kRouterListenAddress}, {"providers", providerPayload(providers)}};
}

Result<json::Value> ensureAgentApiProxy(TaskStore& store, std::string_view agentId, const json::Value& routeConfig) {
  return requiredValue(ask(store, "agent_proxy_ensure", json::Value{{"agentId", std::string(agentId)}, {"proxy", routeConfig}}),
                       "本地 API 路由未返回状态");
}

Result<RouteStatus> agentApiProxyStatus(TaskStore& store, std::string_view agentId) {
  auto reply = ask(store, "agent_proxy_status", json::Value{{"agentId", std::string(agentId)}});
  if (!reply) return fail(reply.error());
  RouteStatus status;
  if (!reply->value || !reply->value->is_object()) return status;
  const json::Value& value = *reply->value;
  const auto running = value.find("running");
  if (running == value.end() || !running->is_boolean() || !running->get<bool>()) return status;
  if (const std::string* address = textMember(value, "address")) status.address = *address;
  if (const std::string* token = textMember(value, "token")) status.token = *token;
  return status;
}

json::Value routeStatusReply(const RouteStatus& status) {
  return json::Value{{"address", status.address.value_or("")}, {"running", status.address.has_value()}};
}

Status stopAgentApiProxy(TaskStore& store, std::string_view agentId) {
  auto reply = ask(store, "agent_proxy_stop", json::Value{{"agentId", std::string(agentId)}});
  if (!reply) return fail(reply.error());
  return {};
}

Status clearAgentApiProxies(TaskStore& store) {
  auto reply = ask(store, "agent_proxy_clear_all", std::nullopt);
  if (!reply) return fail(reply.error());
  return {};
}

bool isRoutingAction(std::string_view action) {
  for (const std::string_view word : kRoutingActions)
    if (word.size() == action.size() && word == action) return true;
  return false;
}

Result<json::Value> sendRoutingAction(TaskStore& store, std::string_view action, const json::Value& value) {
  return requiredValue(ask(store, action, json::Value{{"value", value}}), "路由操作未返回数据");
}

Result<json::Value> requestApiCatalogRefresh(TaskStore& store, std::string_view apiUrl) {
  return requiredValue(ask(store, "api_catalog_refresh", json::Value{{"value", {{"apiUrl", std::string(apiUrl)}}}}),
                       "目录刷新未返回数据");
}

}  // namespace orvane::desktop
