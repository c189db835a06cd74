#include "desktop/daemonclient/commands/daemon_commands.h"

#include <string>

#include "desktop/daemonclient/commands/command_task_store.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

}  // namespace

void registerDaemonCommands(CommandRegistry& registry) {
  registry.define(
      "daemon_state_get",
      [](CommandContext& context, std::string key) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto value = readDaemonState(**store, key);
        if (!value) return fail(value.error());
        return value->value_or(json::Value());
      },
      Arg<std::string>{"key"});
  registry.define(
      "daemon_state_put",
      [](CommandContext& context, std::string key, json::Value value) -> Status {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        return writeDaemonState(**store, key, value);
      },
      Arg<std::string>{"key"}, Arg<json::Value>{"value"});
  registry.define(
      "agent_task_log",
      [](CommandContext& context, std::string taskId) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto log = readTaskLog(**store, taskId);
        if (!log) return fail(log.error());
        return json::Value(std::move(*log));
      },
      Arg<std::string>{"taskId"});
  registry.define("force_restart_task_daemon", [](CommandContext& context) -> Result<json::Value> {
    auto store = commandTaskStore(context);
    if (!store) return fail(store.error());
    auto versions = forceRestartTaskDaemon(**store);
    if (!versions) return fail(versions.error());
    return strict::directValue(*versions, records::kLocalRuntimeVersions);
  });
}

}  // namespace orvane::desktop
