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

// The record a successful start keeps: the daemon's session read member by
// member, the desktop's own values where the daemon has no say.
struct StartedSession {
  std::string sessionId;
  std::string sessionName;
  std::string agentId;
  std::optional<std::string> accountId;
  std::optional<std::string> deviceId;
  std::string workingDirectory;
  std::string permissionProfile;
  bool resumeSupported = false;
  std::optional<std::string> resumeMode;
};
SessionRecord startedSessionRecord(const StartedSession& start, const json::Value& daemonSession,
                                   std::uint64_t unixMillis);

// Blocks on every step; the first failure ends the start with its text.
Result<AgentTaskReply> startAgentSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                         const AgentActionRequest& request);

}  // namespace orvane::desktop
