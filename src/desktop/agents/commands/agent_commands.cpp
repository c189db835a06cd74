#include "desktop/agents/commands/agent_commands.h"

#include <string>

#include "desktop/agents/agent_actions.h"
#include "desktop/agents/agent_inventory.h"
#include "desktop/agents/device_identity.h"
#include "desktop/agents/environment_report.h"
#include "desktop/agents/install_preflight.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/agents/task_commands.h"
#include "desktop/daemonclient/commands/command_task_store.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"
#include "desktop/sessions/session_control.h"
#include "desktop/sessions/session_start.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

template <>
struct ArgumentReader<AgentActionRequest> {
  static ArgumentRead<AgentActionRequest> read(const json::Value& value, const ArgumentScope&) {
    auto request = decodeAgentActionRequest(value);
    if (!request) return std::unexpected(request.error().message());
    return std::move(*request);
  }
};

template <>
struct ArgumentReader<TextMap> {
  static ArgumentRead<TextMap> read(const json::Value& value, const ArgumentScope&) {
    auto map = decodeTextMap(value);
    if (!map) return std::unexpected(map.error().message());
    return std::move(*map);
  }
};

namespace {

void defineTaskCommand(CommandRegistry& registry, std::string_view name, std::string_view action) {
  registry.define(
      name,
      [action](CommandContext& context, std::string taskId) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto reply = runTaskCommand(**store, action, taskId);
        if (!reply) return fail(reply.error());
        return strict::directValue(*reply, records::kAgentTaskReply);
      },
      Arg<std::string>{"taskId"});
}

}  // namespace

SessionSideFactory sessionLayerSide(SessionNeighbours neighbours) {
  return [neighbours = std::move(neighbours)](CommandContext& context) -> AgentSessionSide {
    TaskStore* tasks = context.state().tryGet<TaskStore>();
    SessionStore* sessions = context.state().tryGet<SessionStore>();
    if (tasks == nullptr || sessions == nullptr) return defaultAgentSessionSide();
    return {[tasks, sessions, neighbours](std::string_view agentId) {
              (void)neighbours.loadSavedSessions(*tasks, *sessions);
              BreakableLock lock(sessions->mu);
              // A store whose lock broke skips the check.
              return !lock.broken() && !liveAgentSessionIds(*sessions, agentId).empty();
            },
            [tasks, sessions, neighbours](const AgentActionRequest& request) {
              return startAgentSession(*tasks, *sessions, neighbours, request);
            },
            [tasks, sessions, neighbours](std::string_view agentId) {
              return stopAgentSessions(*tasks, *sessions, neighbours, agentId);
            }};
  };
}

void registerAgentCommands(CommandRegistry& registry, SessionSideFactory sessions) {
  defineTaskCommand(registry, "agent_task_status", "status");
  defineTaskCommand(registry, "agent_task_cancel", "cancel");
  defineTaskCommand(registry, "agent_task_continue_chatgpt_install", "continue_chatgpt_install");
  registry.define("agent_task_list", [](CommandContext& context) -> Result<json::Value> {
    auto store = commandTaskStore(context);
    if (!store) return fail(store.error());
    auto tasks = agentTaskList(**store);
    if (!tasks) return fail(tasks.error());
    return strict::directValue(*tasks, records::kDaemonTask);
  });
  registry.define("agent_runtime_list", [](CommandContext& context) -> Result<json::Value> {
    auto store = commandTaskStore(context);
    if (!store) return fail(store.error());
    auto runtimes = listAgentRuntimes(**store);
    if (!runtimes) return fail(runtimes.error());
    return strict::directValue(*runtimes, records::kDaemonRuntime);
  });
  registry.define(
      "agent_action",
      [sessions = std::move(sessions)](CommandContext& context, AgentActionRequest request) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto reply = agentAction(**store, request, sessions(context));
        if (!reply) return fail(reply.error());
        return strict::directValue(*reply, records::kAgentTaskReply);
      },
      Arg<AgentActionRequest>{"request"});
  registry.define(
      "agent_status",
      [](CommandContext& context, std::string platformApiUrl, std::optional<std::string> accessToken,
         std::optional<bool> force) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto snapshots = agentStatus(**store, platformApiUrl, accessToken, force.value_or(false));
        if (!snapshots) return fail(snapshots.error());
        return strict::directValue(*snapshots, records::kAgentSnapshot);
      },
      Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"accessToken"},
      Arg<std::optional<bool>>{"force"});
  registry.define(
      "agent_preflight",
      [](CommandContext& context, std::string agent, std::string platformApiUrl,
         std::optional<std::string> accessToken) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto reply = agentPreflight(**store, agent, platformApiUrl, accessToken);
        if (!reply) return fail(reply.error());
        return strict::directValue(*reply, records::kInstallPreflightReply);
      },
      Arg<std::string>{"agent"}, Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"accessToken"});
  registry.define("environment_check", [](CommandContext& context) -> Result<json::Value> {
    auto store = commandTaskStore(context);
    if (!store) return fail(store.error());
    return strict::directValue(environmentCheck(**store), records::kEnvironmentReport);
  });
  registry.define(
      "refresh_agent_runtime_cache",
      [](CommandContext& context, std::string apiUrl, std::string accessToken,
         TextMap agentVersions) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        json::Value versions = json::Value::object();
        for (const auto& [agent, version] : agentVersions) versions[agent] = version;
        auto output = refreshAgentRuntimeCache(**store, apiUrl, accessToken, versions);
        if (!output) return fail(output.error());
        return json::Value(std::move(*output));
      },
      Arg<std::string>{"apiUrl"}, Arg<std::string>{"accessToken"}, Arg<TextMap>{"agentVersions"});
  registry.define("device_identity", [](CommandContext&) -> Result<json::Value> {
    auto identity = deviceIdentity();
    if (!identity) return fail(identity.error());
    return json::Value::parse(writeDeviceIdentityReply(*identity));
  });
  registry.define("host_system_info", [](CommandContext&) -> Result<json::Value> {
    auto info = hostSystemInfo();
    if (!info) return fail(info.error());
    return strict::directValue(*info, records::kHostSystemInfo);
  });
}

}  // namespace orvane::desktop
