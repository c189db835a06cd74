#include "desktop/agents/detection.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "common/unicode.h"
#include "desktop/agents/display_name.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"

namespace orvane::desktop {
namespace {

using unicode::trimSpace;

constexpr std::size_t kFailureDetailLimit = 12000;

bool blank(std::string_view text) { return trimSpace(text).empty(); }

void record(TaskStore& store, std::string_view agentId, std::string errorClass, std::string stage, std::string message,
            std::optional<std::string> detail) {
  if (ClientDiagnostics* diagnostics = store.wiring().diagnostics) {
    diagnostics->recordFailure({.agentId = std::string(agentId),
                                .sessionId = std::nullopt,
                                .operation = "detect",
                                .errorClass = std::move(errorClass),
                                .errorStage = std::move(stage),
                                .errorMessage = std::move(message),
                                .detail = std::move(detail)});
  }
}

AgentSnapshot errorSnapshot(std::string_view agentId, std::string detail) {
  AgentSnapshot snapshot;
  snapshot.id = std::string(agentId);
  snapshot.status = "error";
  snapshot.detail = std::move(detail);
  return snapshot;
}

std::optional<DetectionOutput> detectionLine(std::string_view line) {
  auto decoded = decodeDetectionOutput(line);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// A codex inside the Codex application's own bundle folder
// ("...\openai\codex\bin\<folder>\codex.exe") counts as not installed.
bool relocatedCodex(std::string_view agentId, const DetectionOutput& detection) {
  if (agentId != "codex" || !detection.path) return false;
  std::string path = unicode::toLowerAscii(*detection.path);
  std::replace(path.begin(), path.end(), '/', '\\');
  constexpr std::string_view kMarker = "\\openai\\codex\\bin\\";
  const std::size_t at = path.rfind(kMarker);
  if (at == std::string::npos) return false;
  const std::string_view rest = std::string_view(path).substr(at + kMarker.size());
  const std::size_t split = rest.find('\\');
  if (split == std::string_view::npos || split == 0) return false;
  const std::string_view file = rest.substr(split + 1);
  return file.find('\\') == std::string_view::npos && (file == "codex.exe" || file == "codex.cmd");
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string exitStatusText(std::uint32_t code) {
  if (code & 0x80000000U) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

std::string summarizeDetectionOutput(const HelperOutput& output) {
  const std::string combined = combineProcessOutput(output.stdoutBytes, output.stderrBytes);
  std::string kept;
  for (const std::string_view line : splitLines(combined)) {
    const std::string_view trimmed = trimSpace(line);
    if (trimmed.empty() || detectionLine(trimmed)) continue;
    if (!kept.empty()) kept += '\n';
    kept += trimmed;
  }
  return summarizeErrorOutput(kept);
}

std::string describeDetectionFailure(const DetectionOutput& detection, const HelperOutput& output) {
  std::string reason;
  if (detection.detail && !blank(*detection.detail)) reason = *detection.detail;
  else if (std::string summary = summarizeDetectionOutput(output); !summary.empty()) reason = std::move(summary);
  else reason = "检测命令返回失败，但没有输出错误文本";

  std::vector<std::string> lines = {
      "status=" + detection.status,
      "command=" + detection.path.value_or(detection.command.value_or("未解析到可执行文件")),
      "exitStatus=" + exitStatusText(output.exitCode),
      "reason=" + reason,
  };
  if (!detection.probeArgs.empty()) {
    std::string args;
    for (const std::string& arg : detection.probeArgs) args += (args.empty() ? "" : " ") + arg;
    lines.push_back("probeArgs=" + args);
  }
  if (detection.exitCode) lines.push_back(fmt::format("exitCode={}", *detection.exitCode));
  if (detection.nodePath) lines.push_back("nodePath=" + *detection.nodePath);
  if (detection.npmPath) lines.push_back("npmPath=" + *detection.npmPath);
  if (detection.npmPrefix) lines.push_back("npmPrefix=" + *detection.npmPrefix);
  if (!detection.searchedPaths.empty()) {
    std::string paths;
    for (const std::string& path : detection.searchedPaths) paths += (paths.empty() ? "" : " | ") + path;
    lines.push_back("searchedPaths=" + paths);
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return std::string(unicode::firstRunes(text, kFailureDetailLimit));
}

AgentSnapshot classifyDetectionOutput(std::string_view agentId, const HelperOutput& output) {
  const std::string out = unicode::toValidUtf8(output.stdoutBytes);
  const std::vector<std::string_view> lines = splitLines(out);
  std::optional<DetectionOutput> detection;
  for (auto line = lines.rbegin(); line != lines.rend() && !detection; ++line) detection = detectionLine(*line);
  if (!detection) {
    if (output.exitCode == 0) return errorSnapshot(agentId, "检测组件未返回有效结果");
    std::string summary = summarizeDetectionOutput(output);
    if (summary.empty()) summary = "检测组件退出失败：" + exitStatusText(output.exitCode);
    return errorSnapshot(agentId, std::move(summary));
  }

  AgentSnapshot snapshot;
  snapshot.id = std::string(agentId);
  const std::string& status = detection->status;
  if (status == "installed") {
    snapshot.status = "installed";
  } else if (status == "not_installed" || status == "not-installed") {
    snapshot.status = "not-installed";
  } else if (status == "error" || status == "broken") {
    snapshot.status = "error";
    snapshot.detail = detection->detail && !blank(*detection->detail) ? *detection->detail
                                                                        : describeDetectionFailure(*detection, output);
  } else {
    snapshot.status = "error";
    snapshot.detail = "检测组件返回未知状态：" + status;
  }
  if (relocatedCodex(agentId, *detection)) {
    snapshot.status = "not-installed";
    return snapshot;
  }
  snapshot.version = nonEmpty(detection->version);
  snapshot.path = nonEmpty(detection->path);
  return snapshot;
}

std::vector<AgentSnapshot> mergeAgentSnapshots(const std::vector<AgentSnapshot>& previous,
                                               const std::vector<AgentSnapshot>& updates) {
  const auto settled = [](const std::string& status) { return status == "installed" || status == "not-installed"; };
  std::map<std::string, AgentSnapshot> merged;
  for (const AgentSnapshot& snapshot : previous)
    if (!blank(snapshot.id)) merged.insert_or_assign(snapshot.id, snapshot);
  for (const AgentSnapshot& snapshot : updates) {
    if (blank(snapshot.id)) continue;
    const auto stored = merged.find(snapshot.id);
    if (stored != merged.end() && settled(stored->second.status) && !settled(snapshot.status)) continue;
    merged.insert_or_assign(snapshot.id, snapshot);
  }
  std::vector<AgentSnapshot> list;
  list.reserve(merged.size());
  for (auto& [id, snapshot] : merged) list.push_back(std::move(snapshot));
  return list;
}

Result<std::vector<AgentSnapshot>> decodeAgentSnapshotArray(const json::Value& elements) {
  std::vector<AgentSnapshot> list;
  for (const json::Value& element : elements) {
    auto snapshot = decodeAgentSnapshot(element);
    if (!snapshot) return fail(snapshot.error());
    list.push_back(std::move(*snapshot));
  }
  return list;
}

Result<std::vector<AgentSnapshot>> decodeAgentSnapshotList(const json::Value& value) {
  if (!value.is_array()) return fail("the agent snapshots are not a list");
  return decodeAgentSnapshotArray(value);
}

json::Value agentSnapshotsStateValue(const std::vector<AgentSnapshot>& items, std::uint64_t updatedAtMillis) {
  json::Value list = json::Value::array();
  // Each item in the desktop's own key order.
  for (const AgentSnapshot& item : items) list.push_back(json::parse(writeAgentSnapshot(item)).value());
  json::Value value = json::Value::object();
  value["items"] = std::move(list);
  value["updatedAt"] = updatedAtMillis;
  return value;
}

std::vector<AgentSnapshot> storedAgentSnapshots(TaskStore& store) {
  auto stored = readDaemonState(store, kAgentSnapshotsKey);
  if (!stored || !*stored || !(*stored)->is_object()) return {};
  const auto items = (*stored)->find("items");
  if (items == (*stored)->end() || !items->is_array()) return {};
  return decodeAgentSnapshotArray(*items).value_or(std::vector<AgentSnapshot>{});
}

std::uint64_t unixMillisNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

AgentSnapshot detectAgent(TaskStore& store, std::string_view agentId, std::string_view platformApiUrl,
                          const std::optional<std::string>& accessToken, std::chrono::milliseconds limit) {
  const AgentActionRequest request = platformRequestForAgent(agentId, platformApiUrl, accessToken);
  auto profile = fetchRuntimeProfile(store, request, defaultRuntimeProfile(agentId), "detect");
  if (!profile) {
    record(store, agentId, "runtime_workflow_unavailable", "runtime-config", "读取检测工作流失败",
           profile.error().message());
    return errorSnapshot(agentId, "读取检测工作流失败：" + profile.error().message());
  }
  auto run = buildProfileHelperCommand(store, agentId, "detect", *profile);
  if (!run) {
    record(store, agentId, "profile_invalid", "profile", "准备检测组件失败", run.error().message());
    return errorSnapshot(agentId, run.error().message());
  }
  auto output = runProfileHelper(std::move(run->command), run->payload, limit);
  if (!output) {
    record(store, agentId, "agent_detection_failed", "helper", "检测组件启动失败", output.error().message());
    return errorSnapshot(agentId, "检测组件启动失败：" + output.error().message());
  }
  AgentSnapshot snapshot = classifyDetectionOutput(agentId, *output);
  if (snapshot.status == "error")
    record(store, agentId, "agent_detection_failed", "probe", "Agent 检测失败", snapshot.detail);
  return snapshot;
}

std::vector<AgentSnapshot> detectInParallel(const std::vector<std::string>& agentIds, const DetectionWorker& worker) {
  std::vector<std::optional<AgentSnapshot>> results(agentIds.size());
  std::vector<std::thread> threads(agentIds.size());
  for (std::size_t i = 0; i < agentIds.size(); ++i) {
    try {
      threads[i] = std::thread([&worker, &slot = results[i], id = agentIds[i]] {
        try {
          slot = worker(id);
        } catch (...) {
          // A worker that failed abnormally contributes no snapshot.
        }
      });
    } catch (const std::system_error& error) {
      results[i] = errorSnapshot(agentIds[i], std::string("检测组件启动失败：") + error.what());
    }
  }
  std::vector<AgentSnapshot> snapshots;
  snapshots.reserve(agentIds.size());
  for (std::size_t i = 0; i < agentIds.size(); ++i) {
    if (threads[i].joinable()) threads[i].join();
    if (results[i]) snapshots.push_back(std::move(*results[i]));
  }
  return snapshots;
}

Result<std::vector<AgentSnapshot>> detectCatalogAgents(TaskStore& store, std::string_view platformApiUrl,
                                                       const std::optional<std::string>& accessToken,
                                                       std::chrono::milliseconds limit) {
  if (blank(platformApiUrl)) {
    record(store, "", "platform_unavailable", "catalog", std::string(kPlatformUnavailable), std::nullopt);
    return fail(std::string(kPlatformUnavailable));
  }
  auto catalog = readAgentCatalog(store, platformApiUrl);
  if (!catalog) {
    record(store, "", "catalog_unavailable", "catalog", "无法读取 Agent 目录", catalog.error().message());
    return fail(catalog.error());
  }
  std::vector<std::string> ids;
  ids.reserve(catalog->size());
  for (const CatalogAgentKey& entry : *catalog) ids.push_back(entry.agentId);
  const std::string url(platformApiUrl);
  return detectInParallel(ids, [&store, url, accessToken, limit](const std::string& agentId) {
    return detectAgent(store, agentId, url, accessToken, limit);
  });
}

Status refreshAgentSnapshot(TaskStore& store, std::string_view agentId, const AgentRuntimeProfile& profile) {
  const std::string notInstalled = agentDisplayName(agentId) + " 尚未安装，请先完成安装";
  if (auto stored = readDaemonState(store, kAgentSnapshotsKey); stored && *stored && (*stored)->is_object()) {
    const auto items = (*stored)->find("items");
    if (items != (*stored)->end() && items->is_array()) {
      for (const json::Value& item : *items) {
        if (!item.is_object()) continue;
        const auto id = item.find("id");
        const auto status = item.find("status");
        if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>() != agentId) continue;
        if (status == item.end() || !status->is_string()) continue;
        if (status->get_ref<const std::string&>() == "not-installed") return fail(notInstalled);
        return {};
      }
    }
  }

  auto run = buildProfileHelperCommand(store, agentId, "detect", profile);
  if (!run) return fail(run.error());
  auto output = runProfileHelper(std::move(run->command), run->payload, kDetectionLimit);
  if (!output) return {};
  const AgentSnapshot snapshot = classifyDetectionOutput(agentId, *output);
  const std::vector<AgentSnapshot> merged = mergeAgentSnapshots(storedAgentSnapshots(store), {snapshot});
  (void)writeDaemonState(store, kAgentSnapshotsKey, agentSnapshotsStateValue(merged, unixMillisNow()));
  if (snapshot.status == "not-installed") return fail(notInstalled);
  return {};
}

}  // namespace orvane::desktop
