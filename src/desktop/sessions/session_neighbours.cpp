#include "desktop/sessions/session_neighbours.h"

#include "desktop/agentconfig/api_routes.h"
#include "desktop/agents/detection.h"
#include "desktop/agents/environment_report.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/saved_sessions.h"
#include "desktop/sessions/session_list.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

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
  n.agentProxyAddress = [](TaskStore& tasks, std::string_view agentId) -> Result<std::optional<std::string>> {
    auto status = agentApiProxyStatus(tasks, agentId);
    if (!status) return fail(status.error());
    return std::move(status->address);
  };
  n.ensureAgentProxy = [](TaskStore& tasks, std::string_view agentId, const json::Value& routeConfig) -> Status {
    auto state = ensureAgentApiProxy(tasks, agentId, routeConfig);
    if (!state) return fail(state.error());
    return {};
  };
  n.loadSavedSessions = [](TaskStore& tasks, SessionStore& sessions) {
    return desktop::loadSavedSessions(sessions, tasks.wiring().dataDirectory);
  };
  n.listSessions = [](TaskStore& tasks, SessionStore& sessions) { return desktop::listSessions(sessions, tasks); };
  return n;
}

}  // namespace orvane::desktop
