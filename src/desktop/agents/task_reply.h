#pragma once
// What the page shows for one install, upgrade or uninstall task of the
// daemon: whether it ended and succeeded, a progress or result text taken
// from the task's log, and the agent's snapshot as the task leaves it.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/command_replies.h"
#include "desktop/records/daemon_records.h"

namespace orvane::desktop {

// "failed", "completed", "cancelled", "interrupted" and "needs-reboot".
bool isTaskEndStatus(std::string_view status);

// The whole log file as text; "" when there is no path, the file cannot be
// read or it is not UTF-8.
std::string readTaskLogText(const std::optional<std::string>& logPath);

// The reply for `task`, read with its log; the snapshot names the log file
// only when `diagnosticsEnabled` and the task has ended. Never fails.
AgentTaskReply taskReplyFromDaemonTask(const DaemonTask& task, bool diagnosticsEnabled);

// The same with the diagnostics switch of the user's settings, read anew.
AgentTaskReply taskReplyFromDaemonTask(const DaemonTask& task);

}  // namespace orvane::desktop
