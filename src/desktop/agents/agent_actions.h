#pragma once
// The page's agent actions: detection in the foreground, install, upgrade
// and uninstall as daemon tasks, and start, stop and restart by the kind
// that the agent's runtime profile declares (session agent, managed service
// or app agent).

#include <functional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"
#include "desktop/records/command_replies.h"

namespace orvane::desktop {

class TaskStore;

// What the actions use of the desktop's terminal sessions.
struct AgentSessionSide {
  // Whether a saved session of the agent is starting, running or
  // reconnecting.
  std::function<bool(std::string_view agentId)> hasLiveSession;
  // Starts (or resumes) a terminal session of a session agent.
  std::function<Result<AgentTaskReply>(const AgentActionRequest& request)> startSession;
  // Stops every live session of the agent, in id order; the first failure
  // ends it.
  std::function<Status(std::string_view agentId)> stopSessions;
};

// Until the desktop's session layer plugs in its own: no live session, no
// session to stop, and a session start refused with a clear text.
AgentSessionSide defaultAgentSessionSide();

// A profile's "sessionManagement" is true or its "runtimeMode" is "cli".
bool isSessionAgent(const json::Value& capabilities);
// A profile's "managedService" is true.
bool isManagedService(const json::Value& capabilities);

// The job the daemon's "submit" gets for an install, upgrade or uninstall.
json::Value agentTaskPayload(const AgentActionRequest& request);

Result<AgentTaskReply> dispatchAgentAction(TaskStore& store, const AgentActionRequest& request,
                                           const AgentSessionSide& sessions);

// The command's body: the dispatch, with a failure recorded as "Agent
// 操作失败" and a reply that is not ok as "Agent 操作未成功".
Result<AgentTaskReply> agentAction(TaskStore& store, const AgentActionRequest& request,
                                   const AgentSessionSide& sessions);

}  // namespace orvane::desktop
