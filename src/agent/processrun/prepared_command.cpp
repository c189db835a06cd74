#include "agent/processrun/prepared_command.h"

#include "agent/processrun/windows_command_line.h"
#include "common/gofmt.h"
#include "platform/executable_search.h"
#include "platform/platform_info.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"

namespace orvane::processrun {
namespace {

PreparedCommand prepare(std::string_view name, std::vector<std::string> args, bool hidden) {
  CommandSpec spec = commandSpec(name, args, platform::kOsFamily);
  PreparedCommand command;
  command.name = spec.program;
  command.args = std::move(spec.args);
  if (auto found = platform::lookPath(spec.program)) {
    command.program = std::move(*found);
  } else {
    command.program = spec.program;
    command.lookupError = found.error();
  }
  command.hidden = hidden;
  return command;
}

PreparedCommand prepareCancellable(const Context& context, std::string_view name, std::vector<std::string> args,
                                   bool hidden) {
  PreparedCommand command = prepare(name, std::move(args), hidden);
  command.context = context;
  command.cancel = terminateCommandTree;
  return command;
}

}  // namespace

Result<platform::ChildRun> PreparedCommand::start() const {
  if (lookupError) return fail(*lookupError);
  platform::SpawnOptions spawn;
  spawn.program = program;
  spawn.args.reserve(args.size() + 1);
  spawn.args.push_back(name);
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  spawn.environment = environment;
  spawn.workingDir = workingDir;
  spawn.newProcessGroup = hidden;
  spawn.endWithParent = endWithParent;
  if (!hidden) {
    // The agent program's own standard streams.
    spawn.stdinFd = 0;
    spawn.stdoutFd = 1;
    spawn.stderrFd = 2;
  }
  platform::ChildIo io{input, onStdout, onStderr, stderrToStdout, outputFolder};
  return platform::ChildRun::start(std::move(spawn), std::move(io), {context, cancel, waitDelay});
}

Status PreparedCommand::run() const {
  auto started = start();
  if (!started) return fail(started.error());
  return started->wait();
}

PreparedCommand command(std::string_view name, std::vector<std::string> args) {
  return prepare(name, std::move(args), true);
}

PreparedCommand commandContext(const Context& context, std::string_view name, std::vector<std::string> args) {
  return prepareCancellable(context, name, std::move(args), true);
}

PreparedCommand ptyCommandContext(const Context& context, std::string_view name, std::vector<std::string> args) {
  return prepareCancellable(context, name, std::move(args), false);
}

Status terminateCommandTree(const platform::ChildProcess& child) {
  if (!child.valid()) return fail(platform::errProcessDone());
  const auto killed = platform::killProcessTree(child.pid(), child.pidfd());
  // A tree kill that failed after the root ended still leaves nothing to wait for.
  if (killed || platform::pidfdExited(child.pidfd())) return {};
  return fail(errorf("terminate process tree %d: %w", child.pid(), killed.error()));
}

}  // namespace orvane::processrun
