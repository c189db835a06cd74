#pragma once
// Install tasks: the record the daemon keeps for every install, upgrade and
// uninstall it runs, its statuses, and the phase and text tables.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

namespace taskstatus {
// Live: a task is active while it has one of these two.
inline constexpr std::string_view running = "running";
inline constexpr std::string_view cancelling = "cancelling";
// Final.
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view interrupted = "interrupted";
inline constexpr std::string_view needsReboot = "needs-reboot";
}  // namespace taskstatus

struct Task {
  std::string taskId;
  std::string agentId;
  std::string operation;
  std::string accountId;
  std::string deviceId;
  std::string status;
  std::string message;
  std::string phase;
  std::int64_t progress = 0;
  std::string createdAt;
  std::string updatedAt;
  std::string logPath;
  bool requiresReboot = false;
};

// Members in field order; accountId, deviceId, phase, logPath and
// requiresReboot left out when empty.
json::Value toJson(const Task& task);
// Lenient as every stored record is read; a member of the wrong type fails
// with the decoder's text.
Result<Task> decodeTask(const json::Value& value);
// A stored list; null is an empty list.
Result<std::vector<Task>> decodeTasks(const json::Value& value);

bool isActiveStatus(std::string_view status);
bool isFinalStatus(std::string_view status);

// Percent for a phase; 100 once the status or the phase is final.
std::int64_t phaseProgress(std::string_view status, std::string_view phase);
// A task read back at daemon start: a ChatGPT install that was waiting for a
// restart goes back to waiting, and the progress is put in range.
Task normalizeLoadedTask(Task task);

// The texts the desktop shows, by operation ("install" and any other word
// take the install text).
std::string_view taskStartedMessage(std::string_view operation);
std::string_view taskRunningMessage(std::string_view operation);
std::string_view taskStoppingMessage(std::string_view operation);
std::string_view taskCompletedMessage(std::string_view operation);
std::string_view taskFailureMessage(std::string_view operation);
std::string_view taskCancelledMessage(std::string_view operation);

inline constexpr std::string_view kRebootMessage = "系统要求重启。重启后返回 Agents 页面继续安装。";

}  // namespace orvane::taskdaemon
