#pragma once
// What the session start, launch, stop and restart use of the desktop's
// neighbouring services: the agent catalog and runtime profiles, the agent
// snapshots, the environment's tool folders, the agent's local API route and
// the saved session list. Each is a function so that a test puts its own in
// place; defaultSessionNeighbours() holds the desktop's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/records/session_record.h"

namespace orvane::desktop {

class TaskStore;
struct SessionStore;

struct SessionNeighbours {
  // The agent's catalog entry as a runtime profile skeleton.
  std::function<Result<AgentRuntimeProfile>(TaskStore&, const AgentActionRequest&)> lookupCatalogAgent;
  // The skeleton completed with the profile of one operation.
  std::function<Result<AgentRuntimeProfile>(TaskStore&, const AgentActionRequest&, const AgentRuntimeProfile& skeleton,
                                       std::string_view operation)>
      fetchRuntimeProfile;
  // Detects the agent and stores its snapshot; fails when it is not installed.
  std::function<Status(TaskStore&, std::string_view agentId, const AgentRuntimeProfile& detectProfile)>
      refreshAgentSnapshot;
  // The installed version the snapshots record; none when there is none.
  std::function<std::optional<std::string>(TaskStore&, std::string_view agentId)> installedAgentVersion;
  // The environment's tool folders, searched before the desktop's PATH.
  std::function<std::vector<std::string>()> toolSearchDirs;
  // The address of the agent's running local API route; none when stopped.
  std::function<Result<std::optional<std::string>>(TaskStore&, std::string_view agentId)> agentProxyAddress;
  // Refreshes the agent's route with the proxy object; the answer is unused.
  std::function<Status(TaskStore&, std::string_view agentId, const json::Value& proxy)> ensureAgentProxy;
  // Reads the saved session list once per process.
  std::function<Status(TaskStore&, SessionStore&)> loadSavedSessions;
  // The held records merged with the daemon's sessions.
  std::function<Result<std::vector<SessionRecord>>(TaskStore&, SessionStore&)> listSessions;
};

SessionNeighbours defaultSessionNeighbours();

}  // namespace orvane::desktop
