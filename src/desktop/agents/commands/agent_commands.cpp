#include "desktop/agents/commands/agent_commands.h"

#include <string>

#include "desktop/agents/task_commands.h"
#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

// Every desktop registers one at start-up; only a test without one gets here.
Result<TaskStore*> taskStore(const CommandContext& context) {
  if (auto* store = context.state().tryGet<TaskStore>()) return store;
  return fail("后台服务状态不可用");
}

void defineTaskCommand(CommandRegistry& registry, std::string_view name, std::string_view action) {
  registry.define(
      name,
      [action](CommandContext& context, std::string taskId) -> Result<json::Value> {
        auto store = taskStore(context);
        if (!store) return fail(store.error());
        auto reply = runTaskCommand(**store, action, taskId);
        if (!reply) return fail(reply.error());
        return strict::directValue(*reply, records::kAgentTaskReply);
      },
      Arg<std::string>{"taskId"});
}

}  // namespace

void registerAgentCommands(CommandRegistry& registry) {
  defineTaskCommand(registry, "agent_task_status", "status");
  defineTaskCommand(registry, "agent_task_cancel", "cancel");
  defineTaskCommand(registry, "agent_task_continue_chatgpt_install", "continue_chatgpt_install");
  registry.define("agent_task_list", [](CommandContext& context) -> Result<json::Value> {
    auto store = taskStore(context);
    if (!store) return fail(store.error());
    auto tasks = agentTaskList(**store);
    if (!tasks) return fail(tasks.error());
    return strict::directValue(*tasks, records::kDaemonTask);
  });
  registry.define("agent_runtime_list", [](CommandContext& context) -> Result<json::Value> {
    auto store = taskStore(context);
    if (!store) return fail(store.error());
    auto runtimes = listAgentRuntimes(**store);
    if (!runtimes) return fail(runtimes.error());
    return strict::directValue(*runtimes, records::kDaemonRuntime);
  });
  registry.define("local_runtime_versions", [](CommandContext& context) -> Result<json::Value> {
    auto* store = context.state().tryGet<TaskStore>();
    const LocalRuntimeVersions versions =
        store ? localRuntimeVersions(*store) : LocalRuntimeVersions{std::string(kDesktopVersion), std::nullopt};
    return strict::directValue(versions, records::kLocalRuntimeVersions);
  });
}

}  // namespace orvane::desktop
