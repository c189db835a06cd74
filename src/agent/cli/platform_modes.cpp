// The modes that hand the desktop what the platform service publishes about
// agents, through the platform client and its caches: the catalog, the
// execution plan of one lifecycle operation, and a refresh of the cached
// runtime configurations of the installed agents. Each prints one JSON value.
// The access token comes from --token or ORVANE_ACCESS_TOKEN, and is never
// logged.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "agent/agentjob/workflow_plan.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "agent/npmrunner/environment_inspection.h"
#include "agent/platformclient/cache_paths.h"
#include "agent/platformclient/client.h"
#include "agent/systemcompat/os_version.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/platform_info.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using platformclient::Client;
using platformclient::RuntimeConfig;
using platformclient::RuntimeConfigQuery;

// Prints the value and a line feed, then ends with status 0 (the signal
// watcher and the context's timer still run: end without unwinding).
[[noreturn]] void printAndExit(const json::Value& value, std::string_view encodeFailure) {
  auto text = json::marshalChecked(value);
  if (!text) fail("%s: %v", encodeFailure, text.error());
  if (const int errnum = platform::writeFully(platform::kStdoutFd, *text + "\n"); errnum != 0) {
    fail("%s: %v", encodeFailure, Error::pathError("write", "/dev/stdout", errnum));
  }
  exitWithMessage("", 0);
}

std::unique_ptr<Client> platformClient(const std::string& api) {
  auto client = Client::create(api);
  if (!client) fail("create platform client: %v", client.error());
  return std::move(*client);
}

// --token, else ORVANE_ACCESS_TOKEN; either trimmed, possibly empty.
std::string accessToken(const std::string& option) {
  const std::string_view given = unicode::trimSpace(option);
  if (!given.empty()) return std::string(given);
  return std::string(unicode::trimSpace(platform::environmentVariable("ORVANE_ACCESS_TOKEN").value_or("")));
}

platformclient::RuntimeVersions runtimeVersions(const Context& ctx) {
  const npmrunner::RuntimeEnvironment found = npmrunner::inspectRuntimeVersions(ctx);
  return {found.node.found ? found.node.version : "", found.npm.found ? found.npm.version : ""};
}

// The key of an operation name (trimmed, any letter case); empty for a name
// that has none.
std::string runtimeOperationKey(std::string_view operation) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kKeys{{
      {"launch", "launchApp"},          {"launchapp", "launchApp"},
      {"start", "startSession"},        {"startsession", "startSession"},
      {"resume", "resumeSession"},      {"resumesession", "resumeSession"},
      {"stop", "stopApp"},              {"stopapp", "stopApp"},
      {"stopsession", "stopSession"},   {"restart", "restartApp"},
      {"restartapp", "restartApp"},     {"restartsession", "restartSession"},
      {"detect", "detect"},             {"verify", "verify"},
      {"install", "install"},           {"upgrade", "upgrade"},
      {"uninstall", "uninstall"},
  }};
  const std::string name = unicode::toLower(unicode::trimSpace(operation));
  for (const auto& [word, key] : kKeys) {
    if (word == name) return std::string(key);
  }
  return "";
}

bool optionalOperation(std::string_view key) {
  return key == "stopApp" || key == "restartApp" || key == "stopSession" || key == "restartSession";
}

// Some enabled workflow has exactly the operation's key and a step.
bool runtimeWorkflowConfigured(std::string_view operation, const RuntimeConfig& config) {
  const std::string key = runtimeOperationKey(operation);
  if (key.empty()) return false;
  for (const auto& workflow : config.workflows) {
    if (workflow.enabled && workflow.operation == key && !workflow.steps.empty()) return true;
  }
  return false;
}

}  // namespace

int runCatalogMode(const std::vector<std::string>& args) {
  FlagSet flags("catalog");
  const std::string& api = flags.stringFlag("api", "", "platform API URL");
  const std::string& platformKey = flags.stringFlag("platform", std::string(platform::kPlatformKey), "opaque platform catalog key");
  const std::string& cache = flags.stringFlag("cache", "", "catalog cache directory or file");
  flags.parseOrExit(args);
  if (unicode::trimSpace(api).empty()) fail("usage: orvane-agent catalog --api <url> [--platform <key>] [--cache <path>]");

  std::string cachePath(unicode::trimSpace(cache));
  if (!cachePath.empty() && platform::isDirectory(cachePath)) {
    cachePath = (std::filesystem::path(cachePath) / "catalog.json").string();
  } else if (cachePath.empty()) {
    cachePath = platformclient::defaultCatalogCachePath(api, platformKey);
  }
  const Context ctx = Context::withTimeout(platform::cancelOnSignals(Context::background()), 30s);
  // The catalog is public: no access token is sent.
  const auto client = platformClient(api);
  auto agents = client->listAgentCatalogCached(ctx, platformKey, cachePath);
  if (!agents) fail("load Agent catalog: %v", agents.error());
  json::Value list = json::Value::array();
  for (const auto& entry : *agents) list.push_back(platformclient::toJson(entry));
  printAndExit(list, "encode Agent catalog");
}

int runRuntimeProfileMode(const std::vector<std::string>& args) {
  FlagSet flags("runtime-profile");
  const std::string& api = flags.stringFlag("api", "", "platform API URL");
  const std::string& agent = flags.stringFlag("agent", "", "opaque Agent catalog ID");
  const std::string& platformKey = flags.stringFlag("platform", std::string(platform::kPlatformKey), "opaque platform key");
  const std::string& osVersion = flags.stringFlag("os-version", "", "host OS version");
  const std::string& agentVersion = flags.stringFlag("agent-version", "", "installed Agent version");
  const std::string& arch = flags.stringFlag("arch", std::string(platform::kArchitecture), "host architecture");
  const std::string& operation = flags.stringFlag("operation", "launchApp", "published runtime operation name");
  const bool& optional = flags.boolFlag(
      "optional", false, "return configured=false when an optional lifecycle operation has no methods");
  const bool& refresh = flags.boolFlag("refresh", false, "fetch and cache the latest matching runtime config");
  const bool& refreshIfMissing = flags.boolFlag("refresh-if-missing", false,
                                                "fetch the matching runtime config only when no local cache exists");
  const std::string& token = flags.stringFlag("token", "", "optional Orvane access token");
  flags.parseOrExit(args);
  if (unicode::trimSpace(api).empty() || unicode::trimSpace(agent).empty()) {
    fail("usage: orvane-agent runtime-profile --api <url> --agent <id> [--operation launch]");
  }

  const Context ctx = Context::withTimeout(platform::cancelOnSignals(Context::background()), 30s);
  const auto client = platformClient(api);
  client->setBearerToken(accessToken(token));
  RuntimeConfigQuery query{.agentId = agent,
                           .platform = platformKey,
                           .osVersion = osVersion,
                           .agentVersion = agentVersion,
                           .architecture = arch,
                           .versions = runtimeVersions(ctx),
                           .refresh = refresh,
                           .target = std::nullopt};
  const std::string cachePath =
      platformclient::runtimeConfigCachePath(client->baseUrl(), agent, platformKey, arch, std::nullopt);
  if (!query.refresh && refreshIfMissing) {
    auto found = platform::fileStatus(cachePath);
    if (!found && !(cachePath.empty() || found.error().isNotExist())) {
      fail("inspect Agent runtime cache: %v", found.error());
    }
    query.refresh = !found;
  }
  auto config = client->getRuntimeConfigCached(ctx, query);
  if (!config && !query.refresh) {
    query.refresh = true;
    config = client->getRuntimeConfigCached(ctx, query);
  }
  if (!config) fail("load published runtime profile: %v", config.error());
  if (!config->supported) fail("Agent 不支持当前系统：%s", config->supportReason);
  if (optional && optionalOperation(runtimeOperationKey(operation)) && !runtimeWorkflowConfigured(operation, *config)) {
    printAndExit(json::Value{{"configured", false}}, "encode runtime profile status");
  }
  auto plan = agentjob::runtimePlanFromWorkflow(operation, *config);
  if (!plan) fail("%v", plan.error());
  json::Value printed = platformclient::toJson(*plan);
  printed["cachePath"] = cachePath;
  printAndExit(printed, "encode runtime profile");
}

int runRuntimeCacheRefreshMode(const std::vector<std::string>& args) {
  FlagSet flags("runtime-cache-refresh");
  const std::string& api = flags.stringFlag("api", "", "platform API URL");
  const std::string& platformKey = flags.stringFlag("platform", std::string(platform::kPlatformKey), "opaque platform key");
  const std::string& osVersion = flags.stringFlag("os-version", "", "host OS version");
  const std::string& arch = flags.stringFlag("arch", std::string(platform::kArchitecture), "host architecture");
  const std::string& agentVersions = flags.stringFlag("agent-versions", "{}", "JSON map of installed Agent versions");
  const std::string& token = flags.stringFlag("token", "", "optional Orvane access token");
  flags.parseOrExit(args);
  if (unicode::trimSpace(api).empty()) fail("usage: orvane-agent runtime-cache-refresh --api <url>");

  auto versions = json::parse(agentVersions);
  if (!versions) fail("decode Agent versions: %v", versions.error());
  if (!versions->is_object() && !versions->is_null()) {
    fail("decode Agent versions: %v", json::typeError(*versions, "map[string]string"));
  }
  for (const auto& [agent, version] : versions->items()) {
    if (!version.is_string() && !version.is_null()) fail("decode Agent versions: %v", json::typeError(version, "string"));
  }
  std::int64_t failed = 0;
  std::int64_t updated = 0;
  if (!versions->empty()) {
    const Context ctx = Context::withTimeout(platform::cancelOnSignals(Context::background()), 120s);
    const auto client = platformClient(api);
    client->setBearerToken(accessToken(token));
    std::string system(unicode::trimSpace(osVersion));
    if (system.empty()) system = systemcompat::currentOSVersion().value_or("");
    const platformclient::RuntimeVersions tools = runtimeVersions(ctx);
    for (const auto& [agent, version] : versions->items()) {
      const RuntimeConfigQuery query{.agentId = agent,
                                     .platform = platformKey,
                                     .osVersion = system,
                                     .agentVersion = version.is_string() ? version.get<std::string>() : "",
                                     .architecture = arch,
                                     .versions = tools,
                                     .refresh = true,
                                     .target = std::nullopt};
      auto config = client->getRuntimeConfigCached(ctx, query);
      if (config && config->supported) ++updated;
      else ++failed;
    }
  }
  printAndExit(json::Value{{"failed", failed}, {"updated", updated}}, "encode runtime cache refresh");
}

}  // namespace orvane::cli
