#include "desktop/daemonclient/helper_process.h"

#include "common/context.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/lifecycle/exit_flags.h"
#include "platform/child_run.h"
#include "platform/environment.h"

namespace orvane::desktop {
namespace {

Error withOutputSummary(std::string text, const HelperOutput& output) {
  const std::string summary = summarizeErrorOutput(combineProcessOutput(output.stdoutBytes, output.stderrBytes));
  if (!summary.empty()) text += "; output: " + summary;
  return Error(std::move(text), errHelperRun());
}

std::uint32_t exitCodeOf(const platform::ExitState& exit) {
  return static_cast<std::uint32_t>(exit.signal != 0 ? 128 + exit.signal : exit.code);
}

}  // namespace

const Error& errHelperRun() {
  static const Error error("helper run failed");
  return error;
}

platform::SpawnOptions helperCommand(std::string program, std::vector<std::string> args) {
  platform::SpawnOptions command;
  command.args.reserve(args.size() + 1);
  command.args.push_back(program);
  for (auto& arg : args) command.args.push_back(std::move(arg));
  command.program = std::move(program);
  command.environment = platform::currentEnvironment();
  return command;
}

Result<HelperOutput> runHelperProcess(platform::SpawnOptions command, std::chrono::milliseconds limit,
                                      std::optional<std::string> input, HelperStdoutWatch onStdout,
                                      HelperOutput* readSoFar) {
  if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(allowed.error());
  if (!command.newSession) command.newProcessGroup = true;

  HelperOutput output;
  bool timedOut = false;
  platform::ChildIo io;
  io.input = std::move(input);
  io.onStdout = [&output, &onStdout](std::string_view bytes) {
    output.stdoutBytes.append(bytes);
    if (onStdout) onStdout(output.stdoutBytes);
  };
  io.onStderr = [&output](std::string_view bytes) { output.stderrBytes.append(bytes); };
  platform::RunRules rules;
  rules.context = Context::withTimeout(Context::background(), limit);
  // The child has been killed either way, so the run always goes on to reap
  // it and drain its outputs.
  rules.onCancel = [&timedOut](const platform::ChildProcess& child) -> Status {
    timedOut = true;
    (void)endProcessTree(child);
    return {};
  };
  rules.waitDelay = kHelperOutputDrain;

  auto run = platform::ChildRun::start(std::move(command), std::move(io), std::move(rules));
  if (!run) return fail(run.error());
  const Status waited = run->wait();
  if (readSoFar != nullptr) *readSoFar = output;
  if (timedOut) return fail(withOutputSummary("Agent probe timed out", output));
  const platform::ExitState exit = run->exitState().value_or(platform::ExitState{});
  // A non-zero exit and outputs that a runaway descendant kept open are
  // ordinary ends; anything else means the child could not be watched.
  if (!waited && waited.error().message() != exit.text() && !waited.error().is(platform::errWaitDelay()))
    return fail(withOutputSummary("Agent probe wait failed: " + waited.error().message(), output));
  output.exitCode = exitCodeOf(exit);
  output.inputFailure = run->inputFailure();
  return output;
}

}  // namespace orvane::desktop
