#pragma once
// The agents' local API routes, routing actions and API catalog refresh: the
// desktop keeps none of this state, it asks the daemon (ensured first) with
// one task-mode request each and hands the reply's value on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"

namespace orvane::desktop {

class TaskStore;

// The route configuration of one agent: an empty "authToken", the shared
// router's "listenAddress" and the providers in the order given.
json::Value localApiRouteConfig(const std::vector<LocalApiProvider>& providers);

// "agent_proxy_ensure": the daemon's route state, unchanged; a reply
// without one fails with "本地 API 路由未返回状态".
Result<json::Value> ensureAgentApiProxy(TaskStore& store, std::string_view agentId, const json::Value& routeConfig);

// The route as "agent_proxy_status" reports it: both absent unless the
// reply's "running" is the boolean true; each then taken when it is a text.
struct RouteStatus {
  std::optional<std::string> address;
  std::optional<std::string> token;
};
Result<RouteStatus> agentApiProxyStatus(TaskStore& store, std::string_view agentId);

// What the page gets of a status: {"address", "running"}, never the token.
json::Value routeStatusReply(const RouteStatus& status);

Status stopAgentApiProxy(TaskStore& store, std::string_view agentId);
// Sends no payload at all.
Status clearAgentApiProxies(TaskStore& store);

// Whether `action` is one of the nine routing words, exactly.
bool isRoutingAction(std::string_view action);

// The action with {"value": value}; a reply without a value fails with
// "路由操作未返回数据". The action must be a routing word.
Result<json::Value> sendRoutingAction(TaskStore& store, std::string_view action, const json::Value& value);

// "api_catalog_refresh" with {"value": {"apiUrl": apiUrl}}; "目录刷新未返回数据".
Result<json::Value> requestApiCatalogRefresh(TaskStore& store, std::string_view apiUrl);

}  // namespace orvane::desktop
