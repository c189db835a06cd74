#include "agent/agentjob/registered_script.h"

#include <chrono>
#include <thread>

#include "agent/agentjob/redaction.h"
#include "agent/agentjob/script_command.h"
#include "agent/agentjob/script_folder.h"
#include "agent/agentjob/script_output.h"
#include "agent/agentjob/script_result.h"
#include "agent/processrun/prepared_command.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/files.h"
#include "platform/login_environment.h"
#include "platform/platform_info.h"
#include "platform/thread.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kResultLogLimit = 65536;
constexpr auto kHeartbeatTick = 1s;
constexpr long kStillRunningEverySeconds = 15;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

Result<platformclient::RuntimeScript> decodeScriptProfile(const platformclient::RawJson& config) {
  // What decoding an empty document reports.
  if (!config) return fail("unexpected end of JSON input");
  if (config->is_null()) return platformclient::RuntimeScript{};
  if (!config->is_object()) return fail(json::typeError(*config, "agentjob.scriptProfile"));
  const json::Value* script = json::member(*config, "script");
  if (script == nullptr || script->is_null()) return platformclient::RuntimeScript{};
  return platformclient::decodeRuntimeScript(*script);
}

// Ticks every second while a hidden script runs: the line loggers hand on
// unfinished lines, and every 15 s a record says the script still runs.
class Heartbeat {
 public:
  Heartbeat(const log::StructuredLogger& logger, ScriptOutputWriter& out, ScriptOutputWriter& err, std::string scriptId,
            std::string operation)
      : logger_(logger),
        out_(out),
        err_(err),
        scriptId_(std::move(scriptId)),
        operation_(std::move(operation)),
        thread_(platform::startThread("script-beat", [this] { beat(); })) {}
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;
  ~Heartbeat() {
    done_.cancel();
    thread_.join();
  }

 private:
  void beat() const {
    const auto started = std::chrono::steady_clock::now();
    for (auto next = started + kHeartbeatTick;; next += kHeartbeatTick) {
      if (done_.waitFor(next - std::chrono::steady_clock::now())) return;
      out_.flush();
      err_.flush();
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
      if (elapsed % kStillRunningEverySeconds == 0)
        logger_.info("published lifecycle script still running",
                     {{"scriptId", scriptId_}, {"operation", operation_}, {"elapsedSeconds", elapsed}});
    }
  }

  const log::StructuredLogger& logger_;
  ScriptOutputWriter& out_;
  ScriptOutputWriter& err_;
  const std::string scriptId_;
  const std::string operation_;
  const Context done_ = Context::withCancel(Context::background());
  // Last, so it starts once everything it reads is set.
  std::thread thread_;
};

// The captured output as a failure text shows it: trimmed and redacted, with
// a mark when some of it was dropped.
std::string failureOutput(const BoundedOutput& capture) {
  std::string text = redactDiagnostic(capture.text(), kScriptCaptureLimit);
  if (capture.truncated()) text = trimmed(text + "\n[output truncated]");
  return text;
}

// The script as it runs: its variables, the operation it runs for, and its
// text with the template parameters filled in.
struct RenderedScript {
  ScriptVariables variables;
  std::string operation;
  std::string text;
};

Result<RenderedScript> renderScript(std::string_view proxyUrl, const Request& request,
                                    const platformclient::RuntimeExecutionPlan& profile,
                                    const platformclient::RuntimeScript& script, const ScriptHost& host,
                                    const std::string& resultFile) {
  RenderedScript rendered;
  std::string workDir = trimmed(host.value("ORVANE_WORK_DIR"));
  if (workDir.empty()) workDir = trimmed(host.value("ORVANE_WORKING_DIRECTORY"));
  rendered.variables = jobScriptVariables(request, host, proxyUrl, workDir, resultFile);
  rendered.variables["ORVANE_SCRIPT_ID"] = script.scriptId;
  for (const char* passed : {"ORVANE_NATIVE_SESSION_ID", "ORVANE_PERMISSION_PROFILE", "ORVANE_RUNTIME_PORT"})
    rendered.variables[passed] = host.value(passed);
  auto permissionArgs = runtimePermissionArgs(profile.permissions, rendered.variables);
  if (!permissionArgs) return fail(errorf("解析 Agent 运行配置: %w", permissionArgs.error()));

  rendered.operation = trimmed(request.actionOperation);
  if (rendered.operation.empty()) rendered.operation = request.operation;
  rendered.variables["ORVANE_OPERATION"] = rendered.operation;

  auto values = scriptParameterValues(rendered.variables, *permissionArgs);
  if (!values) return fail(errorf("resolve script template parameters: %w", values.error()));
  auto text = scriptparams::render(script.content, script.interpreter, rendered.operation, *values);
  if (!text) return fail(errorf("render Agent script %s: %w", script.scriptId, text.error()));
  rendered.text = std::move(*text);
  return rendered;
}

// The run's outcome: what the result file reports (its pairs kept for the
// job's later scripts, its reboot marker), else the run's own.
Status settleRun(const Status& ran, bool interactive, const BoundedOutput& capture, const std::string& resultFile,
                 const Request& request, const platformclient::RuntimeScript& script,
                 const log::StructuredLogger& logger) {
  const auto reported = platform::readFile(resultFile);
  if (reported) {
    if (request.resultVars)
      for (auto& [name, value] : parseScriptResult(*reported)) (*request.resultVars)[name] = std::move(value);
    if (scriptResultHasMarker(*reported, kRebootMarker))
      return fail(ran ? errRestartRequired() : Error::join({ran.error(), errRestartRequired()}));
  }
  if (ran) {
    if (reported)
      logger.info("Agent script result",
                  {{"scriptId", script.scriptId}, {"result", redactDiagnostic(*reported, kResultLogLimit)}});
    return {};
  }
  if (interactive) return fail(errorf("Agent 会话脚本 %s 执行失败: %w", script.scriptId, ran.error()));
  if (const std::string output = failureOutput(capture); !output.empty())
    return fail(errorf("Agent 脚本 %s 执行失败: %w: %s", script.scriptId, ran.error(), output));
  return fail(errorf("Agent 脚本 %s 执行失败: %w", script.scriptId, ran.error()));
}

// Everything after the script was checked.
Status runChecked(const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                  const Request& request, const platformclient::RuntimeExecutionPlan& profile,
                  const platformclient::RuntimeScript& script, const ScriptCommand& command, const ScriptHost& host) {
  auto folder = ScriptFolder::create(host.tempRoot, "orvane-agent-asset-");
  if (!folder) return fail(errorf("create temporary Agent script directory: %w", folder.error()));
  const std::string resultFile = (folder->path() / kResultFileName).string();
  auto rendered = renderScript(proxyUrl, request, profile, script, host, resultFile);
  if (!rendered) return fail(rendered.error());
  const auto scriptPath = folder->path() / ("asset" + command.extension);
  if (auto written = platform::writeFileAtomic(scriptPath, rendered->text); !written)
    return fail(errorf("write temporary Agent script: %w", written.error()));

  std::vector<std::string> args = command.args;
  args.push_back(scriptPath.string());
  const bool interactive = isInteractiveScriptOperation(request.operation);
  auto child = interactive ? processrun::ptyCommandContext(ctx, command.program, std::move(args))
                           : processrun::commandContext(ctx, command.program, std::move(args));
  if (!interactive) {
    child.workingDir = folder->path().string();
    // The output goes through files: a script whose reader died with its
    // daemon writes on instead of dying of SIGPIPE.
    child.outputFolder = folder->path().string();
  }
  if (!host.loginEnvironmentFailure.empty()) {
    logger.warn("login environment unavailable; the script gets the agent program's own search path",
                {{"scriptId", script.scriptId}, {"reason", host.loginEnvironmentFailure}});
  }
  std::vector<std::string> environment = scriptEnvironmentWithMetadata(host, proxyUrl, rendered->variables);
  exportResultVariables(environment, request.resultVars.get());
  child.environment = std::move(environment);

  // Both sinks run on the thread that waits for the child, so the shared
  // capture needs no lock; the line loggers also take the heartbeat's
  // flushes. A session's script talks to the terminal itself.
  BoundedOutput capture;
  ScriptOutputWriter stdoutLog(logger, "stdout");
  ScriptOutputWriter stderrLog(logger, "stderr");
  if (!interactive) {
    // An app runtime's output also reaches whoever started it headless.
    const bool mirrored = request.operation == "launchApp" && host.value("ORVANE_RUNTIME_MODE") == "headless" &&
                          host.ownStdout != nullptr;
    const auto sink = [&capture, &host, mirrored](ScriptOutputWriter& lines) {
      return [&capture, &host, &lines, mirrored](std::string_view bytes) {
        capture.write(bytes);
        lines.write(bytes);
        if (mirrored) host.ownStdout(bytes);
      };
    };
    child.onStdout = sink(stdoutLog);
    child.onStderr = sink(stderrLog);
  }

  logger.info("published lifecycle script started", {{"scriptId", script.scriptId},
                                                     {"sha256", script.sha256},
                                                     {"interpreter", script.interpreter},
                                                     {"operation", rendered->operation}});
  Status ran;
  {
    std::optional<Heartbeat> heartbeat;
    if (!interactive) heartbeat.emplace(logger, stdoutLog, stderrLog, script.scriptId, rendered->operation);
    ran = child.run();
  }
  // The step may have changed the login environment (a folder added to
  // PATH in a profile file); the next script reads it anew.
  platform::invalidateLoginEnvironment();
  stderrLog.flushRemaining();
  stdoutLog.flushRemaining();
  return settleRun(ran, interactive, capture, resultFile, request, script, logger);
}

}  // namespace

RegisteredScriptRun runRegisteredScript(const Context& ctx, std::string_view proxyUrl,
                                        const log::StructuredLogger& logger, const Request& request,
                                        const platformclient::RuntimeExecutionPlan& profile, const ScriptHost& host) {
  RegisteredScriptRun run;
  auto script = decodeScriptProfile(profile.config);
  if (!script) {
    run.result = fail(errorf("decode script profile: %w", script.error()));
    return run;
  }
  run.sha256 = script->sha256;
  if (auto verified = verifyRuntimeScript(platform::kPlatformKey, *script, host.value(kPublisherKeyVariable));
      !verified) {
    run.result = verified;
    return run;
  }
  auto command = scriptCommand(script->interpreter, script->platforms, host.value("PATH"));
  if (!command) {
    run.result = fail(command.error());
  } else if (script->content.empty() || script->content.find('\0') != std::string::npos) {
    run.result = fail("Agent 脚本内容为空或无效");
  } else {
    run.result = runChecked(ctx, proxyUrl, logger, request, profile, *script, *command, host);
  }
  return run;
}

Result<std::map<std::string, scriptparams::Value>> scriptParameterValues(
    const ScriptVariables& variables, const std::vector<std::string>& permissionArgs) {
  std::map<std::string, scriptparams::Value> values;
  for (const char* name : {"ORVANE_WORK_DIR", "ORVANE_NATIVE_SESSION_ID", "ORVANE_RUNTIME_PORT"}) {
    const auto variable = variables.find(name);
    if (variable == variables.end() || variable->second.empty()) continue;
    auto kind = scriptparams::kindFor(name);
    if (!kind) return fail(kind.error());
    values[name] = scriptparams::Value{std::move(*kind), variable->second, {}};
  }
  values["ORVANE_PERMISSION_ARGS"] = scriptparams::Value{std::string(scriptparams::kArgv), {}, permissionArgs};
  return values;
}

}  // namespace orvane::agentjob
