#include "desktop/agentconfig/commands/agentconfig_commands.h"

#include <optional>
#include <string>

#include "desktop/agentconfig/api_routes.h"
#include "desktop/agentconfig/commands/agentconfig_arguments.h"
#include "desktop/agentconfig/config_adapter_catalog.h"
#include "desktop/agentconfig/config_file_operations.h"
#include "desktop/agentconfig/config_helper.h"
#include "desktop/agentconfig/config_transaction.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/commands/command_task_store.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/startup_tasks.h"

namespace orvane::desktop {
namespace {

// The daemon client's program and diagnostics when the desktop has one.
HelperModeWiring helperWiring(const CommandContext& context) {
  if (const auto* store = context.state().tryGet<TaskStore>())
    return {store->wiring().locateAgent, store->wiring().diagnostics};
  return {[] { return locateAgentProgram(); }, &clientDiagnostics()};
}

// The agent's catalog entry: the registered catalog (tests), else the agent
// catalog of the daemon client.
Result<ConfigAdapterEntry> configAdapterOf(const CommandContext& context, const std::string& platformApiUrl,
                                          const std::string& agent) {
  if (auto* catalog = context.state().tryGet<ConfigAdapterCatalog>()) return catalog->configAdapter(platformApiUrl, agent);
  auto store = commandTaskStore(context);
  if (!store) return fail(store.error());
  auto found = lookupCatalogAgent(**store, platformApiUrl, agent);
  if (!found) return fail(found.error());
  return ConfigAdapterEntry{found->skeleton.configAdapterId, found->skeleton.configAdapter};
}

// Catalog lookup, adapter check, then one run of the configuration helper.
Result<json::Value> runConfigCommand(const CommandContext& context, const std::string& agent,
                                     const std::string& platformApiUrl, const std::optional<std::string>& adapterId,
                                     std::string_view operation, const ConfigRequestInput& write = {}) {
  auto entry = configAdapterOf(context, platformApiUrl, agent);
  if (!entry) return fail(entry.error());
  auto checked = checkConfigAdapter(entry->adapterId, adapterId);
  if (!checked) return fail(checked.error());
  return runConfigHelper(helperWiring(context),
                         configHelperRequest(agent, *checked, entry->adapter, operation, write));
}

void registerConfigAdapterCommands(CommandRegistry& registry) {
  registry.define(
      "agent_config_read",
      [](CommandContext& context, std::string agent, std::string platformApiUrl,
         std::optional<std::string> configAdapterId) {
        return runConfigCommand(context, agent, platformApiUrl, configAdapterId, "read");
      },
      Arg<std::string>{"agent"}, Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"configAdapterId"});
  registry.define(
      "agent_config_write",
      [](CommandContext& context, std::string agent, std::string platformApiUrl,
         std::optional<std::string> configAdapterId, json::Value input) {
        return runConfigCommand(context, agent, platformApiUrl, configAdapterId, "write", {.input = std::move(input), .rawInput = std::nullopt});
      },
      Arg<std::string>{"agent"}, Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"configAdapterId"},
      Arg<json::Value>{"input"});
  registry.define(
      "agent_config_write_raw",
      [](CommandContext& context, std::string agent, std::string platformApiUrl,
         std::optional<std::string> configAdapterId, std::string content) {
        return runConfigCommand(context, agent, platformApiUrl, configAdapterId, "write",
                                {.input = std::nullopt, .rawInput = std::move(content)});
      },
      Arg<std::string>{"agent"}, Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"configAdapterId"},
      Arg<std::string>{"content"});
}

void registerConfigFileCommands(CommandRegistry& registry) {
  registry.define(
      "apply_runtime_config_files",
      [](CommandContext&, ConfigFileList files, TextVariables variables, std::vector<std::string> allowedRoots) {
        return applyRuntimeConfigFiles(files.items, variables.items, allowedRoots);
      },
      Arg<ConfigFileList>{"files"}, Arg<TextVariables>{"variables"}, Arg<std::vector<std::string>>{"allowedRoots"});
  registry.define(
      "execute_api_config_script",
      [](CommandContext& context, ScriptRequest request) {
        ScriptRunOptions options;
        options.diagnostics = helperWiring(context).diagnostics;
        return executeApiConfigScript(request.request, options);
      },
      Arg<ScriptRequest>{"request"});
  registry.define(
      "finish_api_config_script",
      [](CommandContext&, std::string transactionId, bool commit) {
        return finishConfigTransaction(transactionId, commit);
      },
      Arg<std::string>{"transactionId"}, Arg<bool>{"commit"});
}

void registerRouteCommands(CommandRegistry& registry) {
  registry.define(
      "agent_api_proxy_start",
      [](CommandContext& context, std::string agent, ProviderList providers) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        return ensureAgentApiProxy(**store, agent, localApiRouteConfig(providers.items));
      },
      Arg<std::string>{"agent"}, Arg<ProviderList>{"providers"});
  registry.define(
      "agent_api_proxy_status",
      [](CommandContext& context, std::string agent) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        auto status = agentApiProxyStatus(**store, agent);
        if (!status) {
          (*store)->wiring().diagnostics->recordFailure({agent, std::nullopt, "api-proxy-status", "api_proxy_failed",
                                                         "status", "读取本地 API 路由状态失败",
                                                         status.error().message()});
          return fail(status.error());
        }
        return routeStatusReply(*status);
      },
      Arg<std::string>{"agent"});
  registry.define(
      "agent_api_proxy_stop",
      [](CommandContext& context, std::string agent) -> Status {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        return stopAgentApiProxy(**store, agent);
      },
      Arg<std::string>{"agent"});
  registry.define("agent_api_proxy_clear_all", [](CommandContext& context) -> Status {
    auto store = commandTaskStore(context);
    if (!store) return fail(store.error());
    return clearAgentApiProxies(**store);
  });
}

void registerRoutingCommands(CommandRegistry& registry) {
  registry.define(
      "routing_command",
      [](CommandContext& context, std::string action, json::Value value) -> Result<json::Value> {
        // Checked before the daemon is ensured, so a wrong word starts nothing.
        if (!isRoutingAction(action)) return fail("不支持的路由操作");
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        return sendRoutingAction(**store, action, value);
      },
      Arg<std::string>{"action"}, Arg<json::Value>{"value"});
  registry.define(
      "api_catalog_refresh",
      [](CommandContext& context, std::string apiUrl) -> Result<json::Value> {
        auto store = commandTaskStore(context);
        if (!store) return fail(store.error());
        return requestApiCatalogRefresh(**store, apiUrl);
      },
      Arg<std::string>{"apiUrl"});
  registry.define(
      "api_reachability_check",
      [](CommandContext& context, json::Value request) {
        return checkApiReachability(helperWiring(context), request);
      },
      Arg<json::Value>{"request"});
}

}  // namespace

void registerAgentConfigCommands(CommandRegistry& registry) {
  // Transactions of a desktop that died are rolled back before the page can
  // start new ones.
  addStartupTask([] {
    ScriptRunOptions options;
    options.diagnostics = &clientDiagnostics();
    (void)recoverConfigTransactions(options);
  });
  registerConfigAdapterCommands(registry);
  registerConfigFileCommands(registry);
  registerRouteCommands(registry);
  registerRoutingCommands(registry);
}

}  // namespace orvane::desktop
