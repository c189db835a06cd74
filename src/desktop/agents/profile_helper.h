#pragma once
// Running one lifecycle operation of an agent (detection, the app
// operations) through the agent program's `profile` mode: the profile goes
// to the child as one JSON object on standard input.
//
//   auto run = buildProfileHelperCommand(store, "codex", "detect", profile);
//   run->command.workingDir = ...;                    // the caller's adjustments
//   auto output = runProfileHelper(std::move(run->command), run->payload, kDetectionLimit);

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/helper_process.h"
#include "platform/process.h"

namespace orvane::desktop {

class TaskStore;

// Time limits of the callers.
inline constexpr std::chrono::seconds kDetectionLimit{15};
inline constexpr std::chrono::seconds kDetectActionLimit{45};
inline constexpr std::chrono::seconds kAppOperationLimit{60};

struct ProfileHelperRun {
  platform::SpawnOptions command;
  std::string payload;  // compact JSON, no line end
};

// The 13 members in their order, compact, non-ASCII as UTF-8.
std::string profilePayload(const AgentRuntimeProfile& profile);

// Checks that the profile is this agent's (both identifiers trimmed) and
// runs a workflow (its runner kind trimmed), then prepares "profile --agent
// <agentId as given> --operation <operation>". Fails with "Agent
// 配置与目录不一致", "不支持的 Agent 运行能力：{}" (the stored runner kind) or
// the text of finding the agent program.
Result<ProfileHelperRun> buildProfileHelperCommand(TaskStore& store, std::string_view agentId,
                                                   std::string_view operation, const AgentRuntimeProfile& profile);
Result<ProfileHelperRun> buildProfileHelperCommand(const std::string& agentProgram, std::string_view agentId,
                                                   std::string_view operation, const AgentRuntimeProfile& profile);

// "program={}; args={}; cwd={}; appVersion={}; pathEntries={}" of the
// command as it stands, `path` being the desktop's PATH (none: 0 entries).
std::string profileRunDescription(const platform::SpawnOptions& command, const std::optional<std::string>& path);

// Writes the payload and one line feed to the child, closes its input and
// waits under `limit` with both outputs captured; neither the exit status
// nor the output is judged here. Every failure ends with "; " and the run
// description: "启动 Agent 运行组件失败：{}" (refused while the desktop exits,
// or no start), "发送 Agent 配置失败：{}" (the child stopped reading; it has
// ended), "等待 Agent 运行组件失败：{}" (time-out, with the child's tree
// ended, or a failed wait).
Result<HelperOutput> runProfileHelper(platform::SpawnOptions command, std::string_view payload,
                                      std::chrono::milliseconds limit);

}  // namespace orvane::desktop
