#pragma once
// The page's view of the daemon's install tasks and app runtimes. Each
// ensures that a daemon answers; the daemon client's texts pass unchanged.

#include <string_view>
#include <vector>

#include "common/error.h"
#include "desktop/records/command_replies.h"
#include "desktop/records/daemon_records.h"

namespace orvane::desktop {

class TaskStore;

// For a reply with ok true but no task.
inline constexpr std::string_view kTaskMissing = "后台任务不存在";

// Sends `action` ("status", "cancel" or "continue_chatgpt_install") for the
// task and answers the reply of its task.
Result<AgentTaskReply> runTaskCommand(TaskStore& store, std::string_view action, std::string_view taskId);

// The daemon's tasks, newest first; [] when the reply names none.
Result<std::vector<DaemonTask>> agentTaskList(TaskStore& store);

// The daemon's app runtimes in its order; [] when the reply names none.
Result<std::vector<DaemonRuntime>> listAgentRuntimes(TaskStore& store);

}  // namespace orvane::desktop
