#pragma once
// Starting a terminal session of a session-managed agent, or resuming one of
// the agent's own earlier conversations: the runtime profiles decide which,
// the working directory, permission profile, id, name, local API route and
// native session id are settled, the launch runs, and the daemon's session
// becomes the desktop's record.

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"
#include "desktop/records/command_replies.h"

namespace orvane::desktop {

class TaskStore;
struct SessionStore;
struct SessionNeighbours;

// Blocks on every step; the first failure ends the start with its text.
Result<AgentTaskReply> startAgentSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                         const AgentActionRequest& request);

}  // namespace orvane::desktop
