#include "desktop/agents/agent_actions.h"

#include <filesystem>
#include <mutex>

#include "common/unicode.h"
#include "desktop/agents/app_runtimes.h"
#include "desktop/agents/detection.h"
#include "desktop/agents/display_name.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/agents/task_reply.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/errortext/error_classification.h"
#include "platform/environment.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

std::string_view actionWord(AgentAction action) { return json::EnumNames<AgentAction>::names[static_cast<int>(action)]; }

bool present(const std::optional<std::string>& text) { return text && !unicode::trimSpace(*text).empty(); }

bool isTrue(const json::Value& capabilities, const char* key) {
  if (!capabilities.is_object()) return false;
  const auto found = capabilities.find(key);
  return found != capabilities.end() && found->is_boolean() && found->get<bool>();
}

// Detection's read, merge and write of the stored snapshots, one at a time.
std::mutex& snapshotWriteLock() {
  static std::mutex lock;
  return lock;
}

void storeDetectedSnapshot(TaskStore& store, const AgentSnapshot& snapshot) {
  const std::lock_guard lock(snapshotWriteLock());
  const std::vector<AgentSnapshot> merged = mergeAgentSnapshots(storedAgentSnapshots(store), {snapshot});
  (void)writeDaemonState(store, kAgentSnapshotsKey, agentSnapshotsStateValue(merged, unixMillisNow()));
}

Result<AgentTaskReply> runDetection(TaskStore& store, const AgentActionRequest& request) {
  auto lookup = lookupCatalogAgent(store, request.platformApiUrl, request.agent);
  if (!lookup) return fail(lookup.error());
  auto profile = fetchRuntimeProfile(store, request, lookup->skeleton, "detect");
  if (!profile) return fail(profile.error());
  auto run = buildProfileHelperCommand(store, request.agent, "detect", *profile);
  if (!run) return fail(run.error());
  if (present(request.workingDirectory)) {
    std::error_code error;
    if (!fs::is_directory(*request.workingDirectory, error)) return fail("工作目录不存在或不可访问");
    run->command.workingDir = *request.workingDirectory;
  }
  if (!run->command.environment) run->command.environment = platform::currentEnvironment();
  if (present(request.permissionProfile)) {
    setChildVariable(*run->command.environment, "ORVANE_PERMISSION_PROFILE", *request.permissionProfile);
  }
  if (present(request.sessionName)) setChildVariable(*run->command.environment, "ORVANE_SESSION_NAME", *request.sessionName);

  const std::string name = agentDisplayName(request.agent);
  auto output = runProfileHelper(std::move(run->command), run->payload, kDetectActionLimit);
  if (!output) return fail(name + "检测失败：" + output.error().message());
  const std::string summary = summarizeErrorOutput(combineProcessOutput(output->stdoutBytes, output->stderrBytes));
  AgentSnapshot snapshot = classifyDetectionOutput(request.agent, *output);
  storeDetectedSnapshot(store, snapshot);

  AgentTaskReply reply;
  reply.ok = output->exitCode == 0;
  reply.done = true;
  reply.message = reply.ok ? name + "检测完成" : name + "检测失败：" + std::string(classifyErrorText(summary));
  reply.snapshot = std::move(snapshot);
  return reply;
}

Result<AgentTaskReply> submitTask(TaskStore& store, const AgentActionRequest& request,
                                  const AgentSessionSide& sessions) {
  if (request.action == AgentAction::uninstall && request.agent == "codex") {
    if (auto stopped = sessions.stopSessions(request.agent); !stopped) return fail(stopped.error());
  }
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(store, *endpoint, "submit", std::nullopt, agentTaskPayload(request));
  if (!reply) return fail(reply.error());
  if (!reply->task) return fail("后台任务未返回任务记录");
  return taskReplyFromDaemonTask(*reply->task);
}

Result<AgentTaskReply> stopOrRestart(TaskStore& store, const AgentActionRequest& request,
                                     const AgentSessionSide& sessions) {
  if (sessions.hasLiveSession(request.agent)) return fail("会话型 Agent 请在会话页面停止具体会话");
  auto lookup = lookupCatalogAgent(store, request.platformApiUrl, request.agent);
  if (!lookup) return fail(lookup.error());
  auto profile = fetchRuntimeProfile(store, request, lookup->skeleton, "detect");
  if (!profile) return fail(profile.error());
  if (isSessionAgent(profile->capabilities)) return fail("会话型 Agent 请在会话页面操作具体会话");
  const bool restart = request.action == AgentAction::restart;
  if (isManagedService(profile->capabilities)) {
    auto stopped = stopManagedRuntime(store, request.agent);
    if (!stopped || !restart) return stopped;
    auto launch = fetchRuntimeProfile(store, request, lookup->skeleton, "restartApp");
    if (!launch) return fail(launch.error());
    return launchManagedRuntime(store, request, *launch);
  }
  const std::string_view operation = restart ? "restartApp" : "stopApp";
  auto app = fetchRuntimeProfile(store, request, lookup->skeleton, operation);
  if (!app) return fail(app.error());
  return runAppOperation(store, request, operation, *app);
}

Result<AgentTaskReply> start(TaskStore& store, const AgentActionRequest& request, const AgentSessionSide& sessions) {
  auto lookup = lookupCatalogAgent(store, request.platformApiUrl, request.agent);
  if (!lookup) return fail(lookup.error());
  auto profile = fetchRuntimeProfile(store, request, lookup->skeleton, "detect");
  if (!profile) return fail(profile.error());
  if (isSessionAgent(profile->capabilities)) return sessions.startSession(request);
  auto launch = fetchRuntimeProfile(store, request, lookup->skeleton, "launchApp");
  if (!launch) return fail(launch.error());
  if (isTrue(launch->capabilities, "sessionManagement")) return fail("该 Agent 使用会话管理，不能通过应用运行入口启动");
  auto detect = fetchRuntimeProfile(store, request, defaultRuntimeProfile(request.agent), "detect");
  if (!detect) return fail(detect.error());
  if (auto installed = refreshAgentSnapshot(store, request.agent, *detect); !installed) return fail(installed.error());
  if (isManagedService(launch->capabilities)) return launchManagedRuntime(store, request, *launch);
  return runAppOperation(store, request, "launchApp", *launch);
}

}  // namespace

AgentSessionSide defaultAgentSessionSide() {
  return {[](std::string_view) { return false; },
          [](const AgentActionRequest&) -> Result<AgentTaskReply> { return fail("终端会话功能在此版本中尚不可用"); },
          [](std::string_view) -> Status { return {}; }};
}

bool isSessionAgent(const json::Value& capabilities) {
  if (isTrue(capabilities, "sessionManagement")) return true;
  if (!capabilities.is_object()) return false;
  const auto mode = capabilities.find("runtimeMode");
  return mode != capabilities.end() && mode->is_string() && mode->get_ref<const std::string&>() == "cli";
}

bool isManagedService(const json::Value& capabilities) { return isTrue(capabilities, "managedService"); }

json::Value agentTaskPayload(const AgentActionRequest& request) {
  return json::Value{{"apiUrl", request.platformApiUrl},
                     {"agentId", request.agent},
                     {"operation", actionWord(request.action)},
                     {"accessToken", request.accessToken.value_or("")},
                     {"accountId", request.accountId.value_or("")},
                     {"deviceId", request.deviceId.value_or("")},
                     {"removeUserData", request.removeUserData}};
}

Result<AgentTaskReply> dispatchAgentAction(TaskStore& store, const AgentActionRequest& request,
                                           const AgentSessionSide& sessions) {
  switch (request.action) {
    case AgentAction::stop:
    case AgentAction::restart:
      return stopOrRestart(store, request, sessions);
    case AgentAction::start:
      return start(store, request, sessions);
    case AgentAction::detect:
    case AgentAction::install:
    case AgentAction::upgrade:
    case AgentAction::uninstall:
      break;
  }
  if (unicode::trimSpace(request.platformApiUrl).empty()) return fail(std::string(kPlatformUnavailable));
  if (request.action == AgentAction::detect) return runDetection(store, request);
  return submitTask(store, request, sessions);
}

Result<AgentTaskReply> agentAction(TaskStore& store, const AgentActionRequest& request,
                                   const AgentSessionSide& sessions) {
  auto result = dispatchAgentAction(store, request, sessions);
  ClientDiagnostics* diagnostics = store.wiring().diagnostics;
  if (diagnostics != nullptr && (!result || !result->ok)) {
    const std::string action(actionWord(request.action));
    diagnostics->recordFailure({request.agent, std::nullopt, action, "agent_action_failed", action,
                                result ? "Agent 操作未成功" : "Agent 操作失败",
                                result ? result->message : result.error().message()});
  }
  return result;
}

}  // namespace orvane::desktop
