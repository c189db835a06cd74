#include "desktop/agents/install_preflight.h"

#include <cstdlib>

#include "common/unicode.h"
#include "desktop/agents/detection.h"
#include "desktop/agents/environment_report.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/helper_outputs.h"
#include "platform/disk_space.h"

namespace orvane::desktop {
namespace {

const json::Value* at(const json::Value& config, const char* pointer) {
  const json::Value::json_pointer where(pointer);
  return config.contains(where) ? &config.at(where) : nullptr;
}

std::optional<std::string> versionText(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (unicode::trimSpace(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> environmentPath() {
  const char* path = std::getenv("PATH");
  return path ? std::optional<std::string>(path) : std::nullopt;
}

// The last line of standard output that reads as a detection result.
std::optional<DetectionOutput> lastDetection(std::string_view stdoutBytes) {
  const std::string text = unicode::toValidUtf8(stdoutBytes);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (auto detection = decodeDetectionOutput(*line)) return std::move(*detection);
  }
  return std::nullopt;
}

class PreflightRecorder {
 public:
  PreflightRecorder(TaskStore& store, std::string_view agent) : store_(store), agent_(agent) {}

  void record(std::string_view errorClass, std::string_view stage, std::string_view message, std::string detail) {
    ClientDiagnostics* diagnostics = store_.wiring().diagnostics;
    if (diagnostics == nullptr) return;
    diagnostics->recordFailure({std::string(agent_), std::nullopt, "preflight", std::string(errorClass),
                                std::string(stage), std::string(message), std::move(detail)});
  }

 private:
  TaskStore& store_;
  std::string_view agent_;
};

}  // namespace

std::optional<std::string> preflightTargetVersion(const json::Value& config) {
  if (const json::Value* agent = at(config, "/agent/version")) return versionText(*agent);
  if (const json::Value* node = at(config, "/node/version")) return versionText(*node);
  return std::nullopt;
}

std::uint64_t preflightSpaceBytes(const json::Value& config) {
  const json::Value* value = at(config, "/installer/minimumFreeBytes");
  if (value == nullptr) return kDefaultInstallSpaceBytes;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  return kDefaultInstallSpaceBytes;
}

std::vector<std::string> preflightRequirements(const json::Value& config) {
  std::vector<std::string> list;
  const auto add = [&list](std::string id) {
    if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(std::move(id));
  };
  if (const json::Value* requirements = at(config, "/requirements"); requirements && requirements->is_array()) {
    for (const json::Value& element : *requirements) {
      if (element.is_string()) add(unicode::toLowerAscii(unicode::trimSpace(element.get_ref<const std::string&>())));
    }
  }
  if (at(config, "/node") != nullptr) {
    add("node");
    add("npm");
  }
  return list;
}

std::string runnerPathSummary(const AgentRuntimeProfile& profile, const std::optional<std::string>& path) {
  const std::size_t entries = path ? splitSearchPath(*path).size() : 0;
  return "runnerKind=" + profile.runnerKind + "; pathEntries=" + std::to_string(entries);
}

Result<InstallPreflightReply> agentPreflight(TaskStore& store, std::string_view agent, std::string_view platformApiUrl,
                                             const std::optional<std::string>& accessToken,
                                             const PreflightProbes& probes) {
  PreflightRecorder recorder(store, agent);
  auto lookup = lookupCatalogAgent(store, platformApiUrl, agent);
  if (!lookup) {
    recorder.record("profile_unavailable", "profile", "无法读取 Agent 安装配置", lookup.error().message());
    return fail(lookup.error());
  }
  const AgentActionRequest request = platformRequestForAgent(agent, platformApiUrl, accessToken);
  auto profile = fetchRuntimeProfile(store, request, lookup->skeleton, "detect");
  if (!profile) {
    recorder.record("runtime_workflow_unavailable", "runtime-config", "无法读取检测工作流", profile.error().message());
    return fail(profile.error());
  }

  InstallPreflightReply reply;
  reply.agentId = std::string(agent);
  reply.runnerKind = profile->runnerKind;
  reply.targetVersion = preflightTargetVersion(profile->config);
  reply.estimatedSpaceBytes = preflightSpaceBytes(profile->config);

  auto run = buildProfileHelperCommand(store, agent, "detect", *profile);
  if (!run) {
    recorder.record("agent_detection_failed", "helper_prepare", "准备 Agent 检测组件失败", run.error().message());
    return fail(run.error());
  }
  const std::string pathSummary = runnerPathSummary(*profile, environmentPath());
  auto output = runProfileHelper(std::move(run->command), run->payload, kDetectActionLimit);
  if (!output) {
    recorder.record("agent_detection_failed", "probe", "无法完成 Agent 安装状态检测",
                    output.error().message() + "; " + pathSummary);
    return fail("无法检查 " + std::string(agent) + "：" + output.error().message());
  }

  if (auto detection = lastDetection(output->stdoutBytes)) {
    reply.installed = detection->status == "installed";
    if (detection->version && !unicode::trimSpace(*detection->version).empty()) reply.currentVersion = detection->version;
    if (detection->status == "error" || detection->status == "broken") {
      recorder.record("agent_detection_failed", "probe", "Agent 已找到，但版本探测失败",
                      describeDetectionFailure(*detection, *output));
    }
  } else {
    const std::string summary = summarizeDetectionOutput(*output);
    recorder.record("agent_detection_failed", "probe_response", "检测组件未返回有效结果",
                    (summary.empty() ? std::string("检测组件未返回有效结果") : summary) + "; " + pathSummary);
  }

  EnvironmentReport report = probes.buildReport ? probes.buildReport() : buildEnvironmentReport();
  const std::vector<std::string> requirements = preflightRequirements(profile->config);
  std::vector<RequiredEnvironmentTool> required;
  for (const std::string& id : requirements) {
    if (auto entry = requiredToolEntry(report, id)) required.push_back(std::move(*entry));
  }
  std::vector<EnvironmentConflict> conflicts;
  for (const EnvironmentConflict& conflict : report.conflicts) {
    if (conflictConcernsRequirements(requirements, conflict)) conflicts.push_back(conflict);
  }
  report.requiredTools = required;
  report.conflicts = conflicts;

  if (probes.freeSpace) {
    reply.availableSpaceBytes = probes.freeSpace();
  } else if (auto free = platform::freeDiskBytes(".")) {
    reply.availableSpaceBytes = *free;
  }
  reply.diskCompatible = reply.availableSpaceBytes && *reply.availableSpaceBytes >= reply.estimatedSpaceBytes;
  reply.environment = std::move(report);
  reply.conflicts = std::move(conflicts);
  reply.requiredTools = std::move(required);
  return reply;
}

}  // namespace orvane::desktop
