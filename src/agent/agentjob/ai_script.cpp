#include "agent/agentjob/ai_script.h"

#include "agent/agentjob/redaction.h"
#include "agent/agentjob/script_command.h"
#include "agent/agentjob/script_folder.h"
#include "agent/agentjob/script_output.h"
#include "agent/agentjob/script_result.h"
#include "agent/processrun/prepared_command.h"
#include "platform/files.h"
#include "platform/login_environment.h"
#include "common/gofmt.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {

Status runAIScript(const Context& ctx, std::string_view interpreter, std::string_view script, std::string_view proxyUrl,
                   const log::StructuredLogger& logger, const Request& request, const ScriptHost& host) {
  auto command = scriptCommand(interpreter, {std::string(platform::kPlatformKey)}, host.value("PATH"));
  if (!command) return fail(command.error());
  auto folder = ScriptFolder::create(host.tempRoot, "orvane-ai-script-");
  if (!folder) return fail(folder.error());
  const auto scriptPath = folder->path() / ("recovery" + command->extension);
  if (auto written = platform::writeFileAtomic(scriptPath, script); !written) return fail(written.error());

  std::vector<std::string> args = command->args;
  args.push_back(scriptPath.string());
  auto child = processrun::commandContext(ctx, command->program, std::move(args));
  child.workingDir = folder->path().string();
  child.outputFolder = folder->path().string();
  const ScriptVariables variables =
      jobScriptVariables(request, host, proxyUrl, folder->path().string(), (folder->path() / kResultFileName).string());
  std::vector<std::string> environment = scriptEnvironmentWithMetadata(host, proxyUrl, variables);
  exportResultVariables(environment, request.resultVars.get());
  child.environment = std::move(environment);

  // One destination, so one pipe keeps the two streams in their order.
  BoundedOutput capture;
  child.onStdout = [&capture](std::string_view bytes) { capture.write(bytes); };
  child.stderrToStdout = true;

  const Status ran = child.run();
  platform::invalidateLoginEnvironment();
  if (!ran) {
    const std::string output = redactDiagnostic(capture.text(), kScriptCaptureLimit);
    if (output.empty()) return fail(errorf("AI script failed: %w", ran.error()));
    return fail(errorf("AI script failed: %w: %s", ran.error(), output));
  }
  logger.info("AI recovery script completed", {{"agentId", request.agentId}, {"operation", request.operation}});
  return {};
}

}  // namespace orvane::agentjob
