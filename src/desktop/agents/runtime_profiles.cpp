#include "desktop/agents/runtime_profiles.h"

#include <fmt/format.h>

#include "common/unicode.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/errortext/error_classification.h"
#include "desktop/records/strict_records.h"
#include "platform/files.h"
#include "platform/platform_info.h"

namespace orvane::desktop {
namespace {

using unicode::trimSpace;

bool blank(std::string_view text) { return trimSpace(text).empty(); }

std::string textMember(const json::Value& settings, const char* key) {
  if (!settings.is_object()) return {};
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json::Value anyMember(const json::Value& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  const auto it = settings.find(key);
  return it != settings.end() ? *it : json::Value();
}

// The text of a failed run as the user reads it: the classified summary of
// both outputs.
std::string failedRunText(const HelperOutput& output) {
  return std::string(
      classifyErrorText(summarizeErrorOutput(combineProcessOutput(output.stdoutBytes, output.stderrBytes))));
}

}  // namespace

AgentRuntimeProfile defaultRuntimeProfile(std::string_view agentId) {
  AgentRuntimeProfile profile;
  profile.agentId = std::string(agentId);
  profile.platform = std::string(platform::kPlatformKey);
  return profile;
}

void setChildVariable(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
  environment.push_back(prefix + std::string(value));
}

Result<std::string> catalogCacheDirectory(TaskStore& store) {
  auto data = store.wiring().dataDirectory();
  if (!data) return fail(data.error());
  return (*data / "cache" / "catalog").string();
}

Result<std::vector<CatalogAgentKey>> readAgentCatalog(TaskStore& store, std::string_view platformApiUrl) {
  if (blank(platformApiUrl)) return fail(std::string(kPlatformUnavailable));
  auto cache = catalogCacheDirectory(store);
  if (!cache) return fail(cache.error());
  if (auto made = platform::ensureDir(*cache); !made) return fail("无法准备目录缓存：" + made.error().message());
  auto agent = store.wiring().locateAgent();
  if (!agent) return fail(agent.error());

  auto run = runHelperProcess(
      helperCommand(agent->string(), {"catalog", "--api", std::string(platformApiUrl), "--cache", *cache}),
      kCatalogLimit);
  if (!run) return fail("暂时无法获取 Agent 目录");
  if (run->exitCode != 0) return fail("Agent 目录暂时不可用");
  auto catalog = decodeCatalogAgentKeys(run->stdoutBytes);
  if (!catalog) return fail("Agent 目录格式无效");
  if (catalog->empty()) return fail("Agent 目录暂时为空");
  return catalog;
}

Result<CatalogLookup> findCatalogAgent(const std::vector<CatalogAgentKey>& catalog, std::string_view agentId) {
  const std::string_view wanted = trimSpace(agentId);
  if (wanted.empty()) return fail("Agent ID 不能为空");
  for (const CatalogAgentKey& entry : catalog) {
    if (trimSpace(entry.agentId) != wanted) continue;
    CatalogLookup found{entry, defaultRuntimeProfile(agentId)};
    AgentRuntimeProfile& skeleton = found.skeleton;
    skeleton.configAdapterId = textMember(entry.runtimeSettings, "configAdapterId");
    skeleton.configAdapter = anyMember(entry.runtimeSettings, "configAdapter");
    skeleton.apiCheck = anyMember(entry.runtimeSettings, "apiCheck");
    skeleton.iconKey = textMember(entry.runtimeSettings, "iconKey");
    skeleton.capabilities = entry.capabilities;
    return found;
  }
  return fail("当前 Agent 不在服务目录中");
}

Result<CatalogLookup> lookupCatalogAgent(TaskStore& store, std::string_view platformApiUrl, std::string_view agentId) {
  auto catalog = readAgentCatalog(store, platformApiUrl);
  if (!catalog) return fail(catalog.error());
  return findCatalogAgent(*catalog, agentId);
}

AgentActionRequest platformRequestForAgent(std::string_view agentId, std::string_view platformApiUrl,
                                           std::optional<std::string> accessToken) {
  AgentActionRequest request;
  request.agent = std::string(agentId);
  request.action = AgentAction::detect;
  request.platformApiUrl = std::string(platformApiUrl);
  request.accessToken = std::move(accessToken);
  return request;
}

std::vector<std::string> runtimeProfileArgs(const AgentActionRequest& request, std::string_view osVersion,
                                            std::string_view agentVersion, std::string_view operation) {
  const bool refresh = operation == "install" || operation == "upgrade";
  return {"runtime-profile",
          "--api",
          request.platformApiUrl,
          "--agent",
          request.agent,
          "--platform",
          std::string(platform::kPlatformKey),
          "--os-version",
          std::string(osVersion),
          "--agent-version",
          std::string(agentVersion),
          "--arch",
          "x86_64",
          "--operation",
          std::string(operation),
          refresh ? "--refresh" : "--refresh-if-missing"};
}

Result<AgentRuntimeProfile> completeRuntimeProfile(const AgentRuntimeProfile& skeleton, const RuntimeProfile& reply,
                                                   std::string_view operation) {
  if (!reply.configured) return fail(fmt::format("当前 Agent 没有配置 {} 方法", operation));
  if (blank(reply.runnerKind) || reply.config.is_null()) return fail("Agent 运行配置不完整");
  AgentRuntimeProfile profile = skeleton;
  profile.runnerKind = reply.runnerKind;
  profile.capabilities = reply.capabilities;
  profile.config = reply.config;
  profile.configFiles = reply.configFiles;
  profile.scripts = reply.scripts;
  profile.workflow = reply.workflow && !reply.workflow->is_null() ? reply.workflow : std::nullopt;
  profile.cachePath = reply.cachePath;
  return profile;
}

Result<AgentRuntimeProfile> fetchRuntimeProfile(TaskStore& store, const AgentActionRequest& request,
                                                const AgentRuntimeProfile& skeleton, std::string_view operation) {
  auto osVersion = platform::readOsVersion();
  if (!osVersion) return fail("无法读取系统版本：" + osVersion.error().message());
  const std::string agentVersion = installedAgentVersion(store, request.agent).value_or("");
  auto agent = store.wiring().locateAgent();
  if (!agent) return fail(agent.error());

  platform::SpawnOptions command =
      helperCommand(agent->string(), runtimeProfileArgs(request, *osVersion, agentVersion, operation));
  if (request.accessToken && !blank(*request.accessToken))
    setChildVariable(*command.environment, kAccessTokenVariable, *request.accessToken);
  auto run = runHelperProcess(std::move(command), kRuntimeProfileLimit);
  if (!run) return fail("获取 Agent 运行配置失败：" + run.error().message());
  if (run->exitCode != 0) return fail("获取 Agent 运行配置失败：" + failedRunText(*run));
  auto reply = decodeRuntimeProfile(run->stdoutBytes);
  if (!reply) return fail("Agent 运行配置格式无效：" + reply.error().message());
  return completeRuntimeProfile(skeleton, *reply, operation);
}

std::optional<std::string> installedVersionIn(const json::Value& snapshots, std::string_view agentId) {
  if (!snapshots.is_object()) return std::nullopt;
  const auto items = snapshots.find("items");
  if (items == snapshots.end() || !items->is_array()) return std::nullopt;
  for (const json::Value& item : *items) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    const auto status = item.find("status");
    const auto version = item.find("version");
    if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>() != agentId) continue;
    if (status == item.end() || !status->is_string() || status->get_ref<const std::string&>() != "installed") continue;
    if (version == item.end() || !version->is_string()) continue;
    return version->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> installedAgentVersion(TaskStore& store, std::string_view agentId) {
  auto stored = readDaemonState(store, "agent_snapshots");
  if (!stored || !*stored) return std::nullopt;
  return installedVersionIn(**stored, agentId);
}

bool supportsResumeSession(const AgentRuntimeProfile& profile) {
  if (!profile.capabilities.is_object()) return false;
  const auto operations = profile.capabilities.find("supportedOperations");
  if (operations == profile.capabilities.end() || !operations->is_array()) return false;
  for (const json::Value& operation : *operations)
    if (operation.is_string() && operation.get_ref<const std::string&>() == "resumeSession") return true;
  return false;
}

std::optional<std::string> profileResumeMode(const AgentRuntimeProfile& profile) {
  if (supportsResumeSession(profile)) return std::string("id");
  return std::nullopt;
}

Result<std::string> refreshAgentRuntimeCache(TaskStore& store, std::string_view apiUrl, std::string_view accessToken,
                                             const json::Value& agentVersions) {
  if (blank(apiUrl) || blank(accessToken)) return fail("刷新 Agent 本地配置需要有效的账户和 API 连接");
  auto agent = store.wiring().locateAgent();
  if (!agent) return fail(agent.error());
  platform::SpawnOptions command =
      helperCommand(agent->string(), {"runtime-cache-refresh", "--api", std::string(apiUrl), "--agent-versions",
                                      strict::compact(agentVersions)});
  setChildVariable(*command.environment, kAccessTokenVariable, accessToken);
  auto run = runHelperProcess(std::move(command), kRuntimeCacheRefreshLimit);
  if (!run) return fail("刷新 Agent 本地配置失败：" + run.error().message());
  if (run->exitCode != 0) return fail("刷新 Agent 本地配置失败：" + failedRunText(*run));
  if (!unicode::validUtf8(run->stdoutBytes)) return fail("Agent 配置刷新结果无效：stream did not contain valid UTF-8");
  return std::string(trimSpace(run->stdoutBytes));
}

}  // namespace orvane::desktop
