#pragma once
// The daemon's replies as the desktop reads them: the reply of one `task`
// run (DaemonResponse) with its install tasks (DaemonTask), app runtimes
// (DaemonRuntime) and a session host's attach information (DaemonAttach).
// Read strictly (strict_records.h); times stay the texts that arrived.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/record_table.h"

namespace orvane::desktop {

struct DaemonTask {
  std::string taskId;
  std::string agentId;
  std::string operation;
  std::optional<std::string> accountId;
  std::optional<std::string> deviceId;
  std::string status;
  std::string message;
  std::optional<std::string> phase;
  std::uint8_t progress = 0;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> logPath;
  bool requiresReboot = false;
  bool operator==(const DaemonTask&) const = default;
};

struct DaemonRuntime {
  std::string agentId;
  std::string status;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  std::optional<std::string> url;
  std::optional<std::string> healthUrl;
  std::optional<std::string> workingDirectory;
  std::optional<std::string> startedAt;
  std::optional<std::string> stoppedAt;
  std::optional<std::string> logPath;
  bool operator==(const DaemonRuntime&) const = default;
};

struct DaemonAttach {
  std::string endpoint;
  std::string token;
  bool operator==(const DaemonAttach&) const = default;
};

struct DaemonResponse {
  bool ok = false;
  // The daemon's identity, from "info".
  std::optional<std::string> version;
  std::optional<std::string> startedAt;
  std::optional<std::string> executable;
  std::optional<std::string> workerPath;
  std::optional<std::string> error;
  std::optional<DaemonTask> task;
  std::vector<DaemonTask> tasks;
  // A stored JSON null reads as none.
  std::optional<json::Value> value;
  std::optional<json::Value> session;
  std::optional<DaemonAttach> attach;
  std::vector<json::Value> sessions;
  std::vector<json::Value> recovery;
  std::optional<DaemonRuntime> runtime;
  std::vector<DaemonRuntime> runtimes;
  std::optional<std::string> log;
};

namespace records {

inline constexpr auto kDaemonTask = json::record<DaemonTask>(
    "DaemonTask",
    field("taskId", &DaemonTask::taskId, kRequired),
    field("agentId", &DaemonTask::agentId, kRequired),
    field("operation", &DaemonTask::operation, kRequired),
    field("accountId", &DaemonTask::accountId),
    field("deviceId", &DaemonTask::deviceId),
    field("status", &DaemonTask::status, kRequired),
    field("message", &DaemonTask::message, kRequired),
    field("phase", &DaemonTask::phase),
    field("progress", &DaemonTask::progress),
    field("createdAt", &DaemonTask::createdAt, kRequired),
    field("updatedAt", &DaemonTask::updatedAt, kRequired),
    field("logPath", &DaemonTask::logPath),
    field("requiresReboot", &DaemonTask::requiresReboot));

inline constexpr auto kDaemonRuntime = json::record<DaemonRuntime>(
    "DaemonRuntime",
    field("agentId", &DaemonRuntime::agentId, kRequired),
    field("status", &DaemonRuntime::status, kRequired),
    field("pid", &DaemonRuntime::pid),
    field("port", &DaemonRuntime::port),
    field("url", &DaemonRuntime::url),
    field("healthUrl", &DaemonRuntime::healthUrl),
    field("workingDirectory", &DaemonRuntime::workingDirectory),
    field("startedAt", &DaemonRuntime::startedAt),
    field("stoppedAt", &DaemonRuntime::stoppedAt),
    field("logPath", &DaemonRuntime::logPath));

inline constexpr auto kDaemonAttach = json::record<DaemonAttach>(
    "DaemonAttach",
    field("endpoint", &DaemonAttach::endpoint, kRequired),
    field("token", &DaemonAttach::token, kRequired));

inline constexpr auto kDaemonResponse = json::record<DaemonResponse>(
    "DaemonResponse",
    field("ok", &DaemonResponse::ok, kRequired),
    field("version", &DaemonResponse::version),
    field("startedAt", &DaemonResponse::startedAt),
    field("executable", &DaemonResponse::executable),
    field("workerPath", &DaemonResponse::workerPath),
    field("error", &DaemonResponse::error),
    field("task", &DaemonResponse::task, kDaemonTask),
    field("tasks", &DaemonResponse::tasks, kDaemonTask),
    field("value", &DaemonResponse::value),
    field("session", &DaemonResponse::session),
    field("attach", &DaemonResponse::attach, kDaemonAttach),
    field("sessions", &DaemonResponse::sessions),
    field("recovery", &DaemonResponse::recovery),
    field("runtime", &DaemonResponse::runtime, kDaemonRuntime),
    field("runtimes", &DaemonResponse::runtimes, kDaemonRuntime),
    field("log", &DaemonResponse::log));
}  // namespace records

// The whole standard output of one `task` run: exactly one reply with only
// white space around it.
Result<DaemonResponse> decodeDaemonResponse(std::string_view output);

// The replies of `agent_task_list` and `agent_runtime_list`: arrays of the
// records with every key written in table order, absent values as null.
std::string writeDaemonTasks(const std::vector<DaemonTask>& tasks);
std::string writeDaemonRuntimes(const std::vector<DaemonRuntime>& runtimes);

}  // namespace orvane::desktop
