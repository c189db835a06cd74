#include "desktop/agents/app_runtimes.h"

#include <filesystem>
#include <thread>

#include "common/unicode.h"
#include "desktop/agents/display_name.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/shell/opening/link_opening.h"
#include "platform/environment.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

bool present(const std::optional<std::string>& text) { return text && !unicode::trimSpace(*text).empty(); }

AgentTaskReply doneReply(std::string_view agentId, std::string message, std::optional<std::string> logPath = {}) {
  AgentTaskReply reply;
  reply.ok = true;
  reply.done = true;
  reply.message = std::move(message);
  AgentSnapshot snapshot;
  snapshot.id = std::string(agentId);
  snapshot.status = "installed";
  snapshot.logPath = std::move(logPath);
  reply.snapshot = std::move(snapshot);
  return reply;
}

std::string appOperationMessage(std::string_view operation, const std::string& name) {
  if (operation == "launchApp") return name + " 已打开";
  if (operation == "restartApp") return name + " 已重启";
  if (operation == "stopApp") return name + " 已停止";
  return name + " 操作完成";
}

Status checkWorkingDirectory(const std::optional<std::string>& directory) {
  if (!present(directory)) return {};
  std::error_code error;
  if (!fs::is_directory(*directory, error)) return fail("工作目录不存在或不可访问");
  return {};
}

json::Value agentPayload(std::string_view agentId) { return json::Value{{"agentId", agentId}}; }

}  // namespace

Result<AgentTaskReply> runAppOperation(TaskStore& store, const AgentActionRequest& request, std::string_view operation,
                                       const AgentRuntimeProfile& profile) {
  const std::string name = agentDisplayName(request.agent);
  auto run = buildProfileHelperCommand(store, request.agent, operation, profile);
  if (!run) return fail(run.error());
  if (!run->command.environment) run->command.environment = platform::currentEnvironment();
  setChildVariable(*run->command.environment, "ORVANE_AGENT_VERSION",
                   installedAgentVersion(store, request.agent).value_or(""));
  if (auto checked = checkWorkingDirectory(request.workingDirectory); !checked) return fail(checked.error());
  if (present(request.workingDirectory)) run->command.workingDir = *request.workingDirectory;
  auto output = runProfileHelper(std::move(run->command), run->payload, kAppOperationLimit);
  if (!output) return fail(name + "操作失败：" + output.error().message());
  if (output->exitCode != 0) {
    return fail(name + "操作失败：" +
                summarizeErrorOutput(combineProcessOutput(output->stdoutBytes, output->stderrBytes)));
  }
  return doneReply(request.agent, appOperationMessage(operation, name));
}

json::Value managedRuntimeSpec(const AgentActionRequest& request, const std::string& program,
                               const std::string& cachePath) {
  json::Value spec = json::Value::object();
  spec["agentId"] = request.agent;
  spec["program"] = program;
  spec["args"] = {"profile", "--agent", request.agent, "--operation", "launchApp", "--cache-file", cachePath};
  spec["runtimeCachePath"] = cachePath;
  spec["urlPattern"] = kRuntimeUrlPattern;
  spec["waitSeconds"] = kRuntimeWaitSeconds;
  spec["workingDirectory"] = present(request.workingDirectory) ? json::Value(*request.workingDirectory) : json::Value();
  return spec;
}

Result<AgentTaskReply> launchManagedRuntime(TaskStore& store, const AgentActionRequest& request,
                                            const AgentRuntimeProfile& profile, const RuntimeWait& wait) {
  if (!present(profile.cachePath)) return fail("Agent runtime cache is unavailable; refresh the runtime library first");
  const std::string& cachePath = *profile.cachePath;
  std::error_code error;
  if (!fs::path(cachePath).is_absolute() || !fs::is_regular_file(cachePath, error)) {
    return fail("Agent runtime cache does not exist: " + cachePath);
  }
  auto program = store.wiring().locateAgent();
  if (!program) return fail(program.error());
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  auto started = runTaskHelper(store, *endpoint, "runtime_start", std::nullopt,
                               json::Value{{"runtime", managedRuntimeSpec(request, program->string(), cachePath)}});
  if (!started) return fail(started.error());
  if (!started->runtime) return fail("Agent runtime daemon returned no runtime record");
  DaemonRuntime runtime = std::move(*started->runtime);

  const auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + wait.limit;
  while (runtime.status == "starting" && now() < deadline) {
    if (wait.sleep) wait.sleep(wait.pollPause);
    else std::this_thread::sleep_for(wait.pollPause);
    auto status = runTaskHelper(store, *endpoint, "runtime_status", std::nullopt, agentPayload(request.agent));
    if (!status) return fail(status.error());
    if (!status->runtime) return fail("Agent runtime status is unavailable");
    runtime = std::move(*status->runtime);
  }
  const std::string name = agentDisplayName(request.agent);
  if (runtime.status != "ready") return fail(name + " 服务未就绪（" + runtime.status + "），请查看应用启动日志");
  if (runtime.url) {
    if (auto opened = openExternalUrl(*runtime.url); !opened) return fail(opened.error());
  }
  AgentTaskReply reply = doneReply(request.agent, name + " 已启动", runtime.logPath);
  reply.launchUrl = runtime.url;
  return reply;
}

Result<AgentTaskReply> stopManagedRuntime(TaskStore& store, std::string_view agentId) {
  const std::string name = agentDisplayName(agentId);
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  auto stopped = runTaskHelper(store, *endpoint, "runtime_stop", std::nullopt, agentPayload(agentId));
  if (!stopped) {
    if (stopped.error().message().find("Agent runtime not found") != std::string::npos) {
      return doneReply(agentId, name + " 已停止");
    }
    return fail(stopped.error());
  }
  if (!stopped->runtime) return fail("Agent runtime daemon returned no stopped runtime record");
  return doneReply(agentId, name + " 已停止", stopped->runtime->logPath);
}

}  // namespace orvane::desktop
