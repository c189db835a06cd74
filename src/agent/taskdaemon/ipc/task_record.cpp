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

}  // namespace

json::Value toJson(const Task& t) {
  json::Value v = json::Value::object();
  v["taskId"] = t.taskId;
  v["agentId"] = t.agentId;
  v["operation"] = t.operation;
  json::putIfNotEmpty(v, "accountId", t.accountId);
  json::putIfNotEmpty(v, "deviceId", t.deviceId);
  v["status"] = t.status;
  v["message"] = t.message;
  json::putIfNotEmpty(v, "phase", t.phase);
  v["progress"] = t.progress;
  v["createdAt"] = t.createdAt;
  v["updatedAt"] = t.updatedAt;
  json::putIfNotEmpty(v, "logPath", t.logPath);
  json::putIfNotEmpty(v, "requiresReboot", t.requiresReboot);
  return v;
}

Result<Task> decodeTask(const json::Value& value) {
  Task t;
  if (value.is_null()) return t;
  if (!value.is_object()) return fail(json::typeError(value, "taskdaemon.Task"));
  json::Fields f{value, {}};
  f.text("taskId", t.taskId);
  f.text("agentId", t.agentId);
  f.text("operation", t.operation);
  f.text("accountId", t.accountId);
  f.text("deviceId", t.deviceId);
  f.text("status", t.status);
  f.text("message", t.message);
  f.text("phase", t.phase);
  f.text("createdAt", t.createdAt);
  f.text("updatedAt", t.updatedAt);
  f.text("logPath", t.logPath);
  f.integer("progress", t.progress);
  f.flag("requiresReboot", t.requiresReboot);
  if (f.error) return fail(*f.error);
  return t;
}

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
