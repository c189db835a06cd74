#include "desktop/agents/profile_helper.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/unicode.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"
#include "platform/environment.h"
#include "platform/executable_search.h"

namespace orvane::desktop {
namespace {

constexpr std::string_view kAppVersion = "0.2.152";

json::Value listValue(const std::vector<json::Value>& items) {
  json::Value list = json::Value::array();
  for (const json::Value& item : items) list.push_back(item);
  return list;
}

std::size_t pathEntryCount(const std::optional<std::string>& path) {
  if (!path) return 0;
  return static_cast<std::size_t>(std::count(path->begin(), path->end(), platform::kPathListSeparator)) + 1;
}

}  // namespace

std::string profilePayload(const AgentRuntimeProfile& profile) {
  json::Value payload = json::Value::object();
  payload["agentId"] = profile.agentId;
  payload["platform"] = profile.platform;
  payload["runnerKind"] = profile.runnerKind;
  payload["configAdapterId"] = profile.configAdapterId;
  payload["iconKey"] = profile.iconKey;
  payload["apiCheck"] = profile.apiCheck;
  payload["capabilities"] = profile.capabilities;
  payload["configAdapter"] = profile.configAdapter;
  payload["config"] = profile.config;
  payload["configFiles"] = listValue(profile.configFiles);
  payload["scripts"] = listValue(profile.scripts);
  payload["workflow"] = profile.workflow ? *profile.workflow : json::Value();
  payload["cachePath"] = profile.cachePath ? json::Value(*profile.cachePath) : json::Value();
  return strict::compact(payload);
}

Result<ProfileHelperRun> buildProfileHelperCommand(const std::string& agentProgram, std::string_view agentId,
                                                   std::string_view operation, const AgentRuntimeProfile& profile) {
  if (unicode::trimSpace(profile.agentId) != unicode::trimSpace(agentId)) return fail("Agent 配置与目录不一致");
  if (unicode::trimSpace(profile.runnerKind) != "workflow")
    return fail(fmt::format("不支持的 Agent 运行能力：{}", profile.runnerKind));
  ProfileHelperRun run;
  run.payload = profilePayload(profile);
  run.command = helperCommand(agentProgram, {"profile", "--agent", std::string(agentId), "--operation",
                                             std::string(operation)});
  return run;
}

Result<ProfileHelperRun> buildProfileHelperCommand(TaskStore& store, std::string_view agentId,
                                                   std::string_view operation, const AgentRuntimeProfile& profile) {
  // The profile is checked before the program is looked for, so a wrong
  // profile is reported as such even where the program is missing.
  if (auto checked = buildProfileHelperCommand(std::string(), agentId, operation, profile); !checked)
    return fail(checked.error());
  auto agent = store.wiring().locateAgent();
  if (!agent) return fail(agent.error());
  return buildProfileHelperCommand(agent->string(), agentId, operation, profile);
}

std::string profileRunDescription(const platform::SpawnOptions& command, const std::optional<std::string>& path) {
  std::string args;
  for (std::size_t i = 1; i < command.args.size(); ++i) {
    if (i > 1) args += ' ';
    args += command.args[i];
  }
  return fmt::format("program={}; args={}; cwd={}; appVersion={}; pathEntries={}",
                     unicode::toValidUtf8(command.program), unicode::toValidUtf8(args),
                     command.workingDir.empty() ? std::string("<inherited>") : unicode::toValidUtf8(command.workingDir),
                     kAppVersion, pathEntryCount(path));
}

Result<HelperOutput> runProfileHelper(platform::SpawnOptions command, std::string_view payload,
                                      std::chrono::milliseconds limit) {
  const std::string description = profileRunDescription(command, platform::environmentVariable("PATH"));
  std::string input(payload);
  input += '\n';
  auto output = runHelperProcess(std::move(command), limit, std::move(input));
  if (!output) {
    const bool started = output.error().is(errHelperRun());
    return fail(fmt::format("{}{}; {}", started ? "等待 Agent 运行组件失败：" : "启动 Agent 运行组件失败：",
                            output.error().message(), description));
  }
  if (output->inputFailure)
    return fail(fmt::format("发送 Agent 配置失败：{}; {}", *output->inputFailure, description));
  return output;
}

}  // namespace orvane::desktop
