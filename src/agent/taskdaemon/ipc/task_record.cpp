// The task record and its tables.

#include <array>

#include "agent/taskdaemon/ipc/task_record.h"
#include "common/json_fields.h"

namespace orvane::taskdaemon {
namespace {

// The columns of the text table: upgrade, uninstall, install and others.
std::string_view byOperation(std::string_view operation, std::string_view upgrade, std::string_view uninstall,
                             std::string_view install) {
  if (operation == "upgrade") return upgrade;
  if (operation == "uninstall") return uninstall;
  return install;
}

using json::omitEmpty;
constexpr auto kTaskRecord = json::record<Task>(
    "taskdaemon.Task",
    json::field("taskId", &Task::taskId),
    json::field("agentId", &Task::agentId),
    json::field("operation", &Task::operation),
    json::field("accountId", &Task::accountId, omitEmpty),
    json::field("deviceId", &Task::deviceId, omitEmpty),
    json::field("status", &Task::status),
    json::field("message", &Task::message),
    json::field("phase", &Task::phase, omitEmpty),
    json::field("progress", &Task::progress),
    json::field("createdAt", &Task::createdAt),
    json::field("updatedAt", &Task::updatedAt),
    json::field("logPath", &Task::logPath, omitEmpty),
    json::field("requiresReboot", &Task::requiresReboot, omitEmpty));

}  // namespace

json::Value toJson(const Task& task) { return json::write(kTaskRecord, task); }

Result<Task> decodeTask(const json::Value& value) { return json::read(kTaskRecord, value); }
Result<std::vector<Task>> decodeTasks(const json::Value& value) { return json::readList(kTaskRecord, value); }

bool isActiveStatus(std::string_view status) {
  return status == taskstatus::running || status == taskstatus::cancelling;
}

bool isFinalStatus(std::string_view status) {
  static constexpr std::array kFinal = {taskstatus::completed, taskstatus::failed, taskstatus::cancelled,
                                        taskstatus::interrupted, taskstatus::needsReboot};
  for (const std::string_view final : kFinal) {
    if (status == final) return true;
  }
  return false;
}

std::int64_t phaseProgress(std::string_view status, std::string_view phase) {
  if (isFinalStatus(status) || isFinalStatus(phase)) return 100;
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> kTable = {{
      {"preparing", 5},
      {"network", 35},
      {"installing", 65},
      {"uninstalling", 65},
      {"cleaning", 80},
      {"verifying", 90},
      {"cancelling", 95},
  }};
  for (const auto& [word, percent] : kTable) {
    if (phase == word) return percent;
  }
  return 0;
}

Task normalizeLoadedTask(Task task) {
  if (isActiveStatus(task.status) && task.agentId == "chatgpt" && task.operation == "install" &&
      task.requiresReboot) {
    task.status = taskstatus::needsReboot;
    task.phase = taskstatus::needsReboot;
    task.message = kRebootMessage;
  }
  if (task.progress < 0 || task.progress > 100) task.progress = 0;
  if (task.progress == 0) task.progress = phaseProgress(task.status, task.phase);
  return task;
}

std::string_view taskStartedMessage(std::string_view operation) {
  return byOperation(operation, "升级任务正在后台运行", "卸载任务正在后台运行", "安装任务正在后台运行");
}
std::string_view taskRunningMessage(std::string_view operation) {
  return byOperation(operation, "正在准备升级", "正在卸载", "正在准备安装");
}
std::string_view taskStoppingMessage(std::string_view operation) {
  return byOperation(operation, "正在停止升级任务", "正在停止卸载任务", "正在停止安装任务");
}
std::string_view taskCompletedMessage(std::string_view operation) {
  return byOperation(operation, "升级任务完成", "卸载任务完成", "安装任务完成");
}
std::string_view taskFailureMessage(std::string_view operation) {
  return byOperation(operation, "升级任务失败", "卸载任务失败", "安装任务失败");
}
std::string_view taskCancelledMessage(std::string_view operation) {
  return byOperation(operation, "升级任务已停止", "卸载任务已停止", "安装任务已停止");
}

}  // namespace orvane::taskdaemon
