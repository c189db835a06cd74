#include "desktop/sessions/session_neighbours.h"

#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {
namespace {

// Until the agent catalog service is built into the desktop.
Error catalogUnavailable() { return Error("Agent 运行配置服务在此版本中尚不可用"); }

std::optional<std::string> installedVersion(TaskStore& tasks, std::string_view agentId) {
  auto snapshots = readDaemonState(tasks, "agent_snapshots");
  if (!snapshots || !*snapshots) return std::nullopt;
  const json::Value& value = **snapshots;
  if (!value.is_object() || !value.contains("items") || !value["items"].is_array()) return std::nullopt;
  for (const json::Value& item : value["items"]) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    const auto status = item.find("status");
    const auto version = item.find("version");
    if (id == item.end() || !id->is_string() || id->get<std::string>() != agentId) continue;
    if (status == item.end() || !status->is_string() || status->get<std::string>() != "installed") continue;
    if (version == item.end() || !version->is_string()) continue;
    return version->get<std::string>();
  }
  return std::nullopt;
}

Result<std::optional<std::string>> proxyAddress(TaskStore& tasks, std::string_view agentId) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(tasks, *endpoint, "agent_proxy_status", std::nullopt,
                             json::Value{{"agentId", std::string(agentId)}});
  if (!reply) return fail(reply.error());
  if (!reply->value || !reply->value->is_object()) return std::optional<std::string>();
  const json::Value& value = *reply->value;
  const auto running = value.find("running");
  const auto address = value.find("address");
  if (running == value.end() || !running->is_boolean() || !running->get<bool>()) return std::optional<std::string>();
  if (address == value.end() || !address->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(address->get<std::string>());
}

Status ensureProxy(TaskStore& tasks, std::string_view agentId, const json::Value& proxy) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(tasks, *endpoint, "agent_proxy_ensure", std::nullopt,
                             json::Value{{"agentId", std::string(agentId)}, {"proxy", proxy}});
  if (!reply) return fail(reply.error());
  if (!reply->value) return fail("本地 API 路由未返回状态");
  return {};
}

Result<std::vector<SessionRecord>> heldRecords(SessionStore& sessions) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  std::vector<SessionRecord> held;
  for (const auto& [id, record] : sessions.sessions) held.push_back(record);
  return held;
}

}  // namespace

SessionNeighbours defaultSessionNeighbours() {
  SessionNeighbours n;
  n.lookupCatalogAgent = [](TaskStore&, const AgentActionRequest&) -> Result<RuntimeProfile> {
    return fail(catalogUnavailable());
  };
  n.fetchRuntimeProfile = [](TaskStore&, const AgentActionRequest&, const RuntimeProfile&,
                             std::string_view) -> Result<RuntimeProfile> { return fail(catalogUnavailable()); };
  n.refreshAgentSnapshot = [](TaskStore&, std::string_view, const RuntimeProfile&) -> Status {
    return fail(catalogUnavailable());
  };
  n.installedAgentVersion = installedVersion;
  n.toolSearchDirs = [] { return std::vector<std::string>(); };
  n.agentProxyAddress = proxyAddress;
  n.ensureAgentProxy = ensureProxy;
  n.loadSavedSessions = [](TaskStore&, SessionStore&) -> Status { return {}; };
  n.listSessions = [](TaskStore&, SessionStore& sessions) -> Result<std::vector<SessionRecord>> {
    return heldRecords(sessions);
  };
  return n;
}

}  // namespace orvane::desktop
