#include "desktop/agents/task_commands.h"

#include <string>

#include "desktop/agents/task_reply.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"

namespace orvane::desktop {
namespace {

Result<DaemonResponse> request(TaskStore& store, std::string_view action,
                               const std::optional<std::string>& taskId = std::nullopt) {
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  return runTaskHelper(store, *endpoint, action, taskId);
}

}  // namespace

Result<AgentTaskReply> runTaskCommand(TaskStore& store, std::string_view action, std::string_view taskId) {
  auto reply = request(store, action, std::string(taskId));
  if (!reply) return fail(reply.error());
  if (!reply->task) return fail(std::string(kTaskMissing));
  return taskReplyFromDaemonTask(*reply->task);
}

Result<std::vector<DaemonTask>> agentTaskList(TaskStore& store) {
  auto reply = request(store, "list");
  if (!reply) return fail(reply.error());
  return std::move(reply->tasks);
}

Result<std::vector<DaemonRuntime>> listAgentRuntimes(TaskStore& store) {
  auto reply = request(store, "runtime_list");
  if (!reply) return fail(reply.error());
  return std::move(reply->runtimes);
}

}  // namespace orvane::desktop
