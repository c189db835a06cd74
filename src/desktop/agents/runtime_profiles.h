#pragma once
// The agent catalog and the per-operation runtime profiles, read for every
// use from the agent program's `catalog`, `runtime-profile` and
// `runtime-cache-refresh` modes (the agent program fetches and caches them;
// the desktop keeps nothing between calls).
//
//   auto [entry, skeleton] = *lookupCatalogAgent(store, apiUrl, "codex");
//   auto profile = fetchRuntimeProfile(store, request, skeleton, "detect");

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"
#include "desktop/records/helper_outputs.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::chrono::seconds kCatalogLimit{30};
inline constexpr std::chrono::seconds kRuntimeProfileLimit{30};
inline constexpr std::chrono::seconds kRuntimeCacheRefreshLimit{150};
// The environment variable that carries the platform access token to a
// child; a token never stands on a command line.
inline constexpr std::string_view kAccessTokenVariable = "ORVANE_ACCESS_TOKEN";
inline constexpr std::string_view kPlatformUnavailable = "安装服务暂时不可用";

// One agent's runtime profile for one lifecycle operation: the catalog's
// runtime settings completed with the `runtime-profile` mode's answer.
struct AgentRuntimeProfile {
  std::string agentId;
  std::string platform;
  std::string runnerKind;
  std::string configAdapterId;
  std::string iconKey;
  json::Value apiCheck;
  json::Value capabilities = json::Value::object();
  json::Value configAdapter;
  json::Value config;
  std::vector<json::Value> configFiles;
  std::vector<json::Value> scripts;
  std::optional<json::Value> workflow;
  std::optional<std::string> cachePath;
  bool operator==(const AgentRuntimeProfile&) const = default;
};

// The skeleton without a catalog: the identifier as given, this build's
// platform key, an empty capabilities object, everything else empty.
AgentRuntimeProfile defaultRuntimeProfile(std::string_view agentId);

// "<cache>/catalog" in the data folder: where the `catalog` mode keeps its file.
Result<std::string> catalogCacheDirectory(TaskStore& store);

// The catalog, non-empty, in printed order. Fails with kPlatformUnavailable
// for a blank URL (before anything starts), "无法准备目录缓存：{}",
// "暂时无法获取 Agent 目录" (no start, no end in time), "Agent 目录暂时不可用"
// (non-zero exit), "Agent 目录格式无效", "Agent 目录暂时为空", or the texts
// of the data directory and of finding the agent program.
Result<std::vector<CatalogAgentKey>> readAgentCatalog(TaskStore& store, std::string_view platformApiUrl);

// The first entry whose trimmed identifier equals the trimmed `agentId`,
// with the skeleton built from its runtime settings (for `agentId` as given).
struct CatalogLookup {
  CatalogAgentKey entry;
  AgentRuntimeProfile skeleton;
};
// Fails with "Agent ID 不能为空" or "当前 Agent 不在服务目录中".
Result<CatalogLookup> findCatalogAgent(const std::vector<CatalogAgentKey>& catalog, std::string_view agentId);
Result<CatalogLookup> lookupCatalogAgent(TaskStore& store, std::string_view platformApiUrl, std::string_view agentId);

// A detect request for a caller that has no request of the page.
AgentActionRequest platformRequestForAgent(std::string_view agentId, std::string_view platformApiUrl,
                                           std::optional<std::string> accessToken);

// The `runtime-profile` mode's arguments after the program, in order.
std::vector<std::string> runtimeProfileArgs(const AgentActionRequest& request, std::string_view osVersion,
                                            std::string_view agentVersion, std::string_view operation);

// The skeleton completed with the mode's reply (the skeleton's identity,
// platform and catalog settings kept; everything else from the reply).
Result<AgentRuntimeProfile> completeRuntimeProfile(const AgentRuntimeProfile& skeleton, const RuntimeProfile& reply,
                                                   std::string_view operation);

// Runs the `runtime-profile` mode for `operation` ("--refresh" only for
// exactly "install" and "upgrade"), the access token (when not blank) only in
// the child's environment. Fails with "获取 Agent 运行配置失败：{}",
// "Agent 运行配置格式无效：{}", "当前 Agent 没有配置 {} 方法",
// "Agent 运行配置不完整", "无法读取系统版本：{}" or the text
// of finding the agent program.
Result<AgentRuntimeProfile> fetchRuntimeProfile(TaskStore& store, const AgentActionRequest& request,
                                                const AgentRuntimeProfile& skeleton, std::string_view operation);

// The version of the first stored snapshot of `agentId` that is "installed"
// with a text version; none on any failure.
std::optional<std::string> installedAgentVersion(TaskStore& store, std::string_view agentId);
std::optional<std::string> installedVersionIn(const json::Value& snapshots, std::string_view agentId);

// "id" when the capabilities' "supportedOperations" holds "resumeSession".
std::optional<std::string> profileResumeMode(const AgentRuntimeProfile& profile);
bool supportsResumeSession(const AgentRuntimeProfile& profile);

// The body of `refresh_agent_runtime_cache`: the mode's trimmed output.
// Fails with "刷新 Agent 本地配置需要有效的账户和 API 连接",
// "刷新 Agent 本地配置失败：{}", "Agent 配置刷新结果无效：{}" or the text of
// finding the agent program.
Result<std::string> refreshAgentRuntimeCache(TaskStore& store, std::string_view apiUrl, std::string_view accessToken,
                                             const json::Value& agentVersions);

// Sets (or replaces) the child's `name` in a helper command's environment.
void setChildVariable(std::vector<std::string>& environment, std::string_view name, std::string_view value);

}  // namespace orvane::desktop
