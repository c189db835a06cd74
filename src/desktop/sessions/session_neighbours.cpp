#include "desktop/sessions/session_neighbours.h"

#include "desktop/agents/detection.h"
#include "desktop/agents/environment_report.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {
namespace {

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
  n.lookupCatalogAgent = [](TaskStore& tasks, const AgentActionRequest& request) -> Result<AgentRuntimeProfile> {
    auto found = lookupCatalogAgent(tasks, request.platformApiUrl, request.agent);
    if (!found) return fail(found.error());
    return std::move(found->skeleton);
  };
  n.fetchRuntimeProfile = [](TaskStore& tasks, const AgentActionRequest& request, const AgentRuntimeProfile& skeleton,
                             std::string_view operation) {
    return fetchRuntimeProfile(tasks, request, skeleton, operation);
  };
  n.refreshAgentSnapshot = [](TaskStore& tasks, std::string_view agentId, const AgentRuntimeProfile& profile) {
    return refreshAgentSnapshot(tasks, agentId, profile);
  };
  n.installedAgentVersion = [](TaskStore& tasks, std::string_view agentId) {
    return installedAgentVersion(tasks, agentId);
  };
  n.toolSearchDirs = [] { return toolSearchDirs(EnvironmentSources::current()); };
  n.agentProxyAddress = proxyAddress;
  n.ensureAgentProxy = ensureProxy;
  n.loadSavedSessions = [](TaskStore&, SessionStore&) -> Status { return {}; };
  n.listSessions = [](TaskStore&, SessionStore& sessions) -> Result<std::vector<SessionRecord>> {
    return heldRecords(sessions);
  };
  return n;
}

}  // namespace orvane::desktop
