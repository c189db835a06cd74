#pragma once
// The child processes the agent program starts for its jobs: short hidden
// queries, cancellable hidden runs, and cancellable runs that share the agent
// program's own terminal. A cancelled child is ended with its whole process
// tree, and outputs that an abandoned descendant keeps open are awaited for
// at most kWaitDelay.
//
//   auto npm = processrun::commandContext(ctx, npmPath, {"prefix", "--global"});
//   npm.workingDir = folder;
//   npm.onStdout = [&](std::string_view bytes) { out.append(bytes); };
//   Status ran = npm.run();

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "platform/child_run.h"

namespace orvane::processrun {

inline constexpr std::chrono::milliseconds kWaitDelay{3000};

struct PreparedCommand {
  // The program started: the name as found on this process's PATH when the
  // command was built, or the name itself when the search failed (the start
  // then reports `lookupError`).
  std::string program;
  // argv[0] as the child sees it: the name the command was built with.
  std::string name;
  // The arguments after argv[0], passed unchanged.
  std::vector<std::string> args;
  std::optional<Error> lookupError;

  // A hidden child (the stand-in for a hidden window) gets a process group of
  // its own, so a tree kill also finds descendants that left it, and no
  // terminal: its streams default to /dev/null. A child that is not hidden
  // shares the agent program's process group and inherits its standard
  // streams (its terminal).
  bool hidden = false;
  std::chrono::milliseconds waitDelay = kWaitDelay;
  // The child and everything it starts end with the agent program, however
  // the agent program ends (platform::SpawnOptions::endWithParent).
  bool endWithParent = false;
  // Its end cancels the child through `cancel`.
  Context context;
  platform::CancelHook cancel;

  // Set by the caller before the start.
  std::string workingDir;  // empty: the agent program's own
  std::optional<std::vector<std::string>> environment;  // "NAME=value"; nullopt inherits
  std::optional<std::string> input;
  platform::OutputSink onStdout;
  platform::OutputSink onStderr;
  bool stderrToStdout = false;
  // Not empty: the outputs go through unnamed files in this folder (see
  // platform::ChildIo::outputFolder).
  std::string outputFolder;

  // Starts the child; the caller waits for it (ChildRun::wait follows the
  // run rules above and gives the exit state).
  Result<platform::ChildRun> start() const;
  // Starts and waits.
  Status run() const;
};

// A short hidden query without cancellation.
PreparedCommand command(std::string_view name, std::vector<std::string> args);
// A hidden child ended with its process tree when `context` ends.
PreparedCommand commandContext(const Context& context, std::string_view name, std::vector<std::string> args);
// A child on the agent program's own terminal (standard streams, process
// group), ended with its process tree when `context` ends.
PreparedCommand ptyCommandContext(const Context& context, std::string_view name, std::vector<std::string> args);

// The cancellation hook of the commands above: ends the child and all its
// descendants; succeeds once the child has ended.
Status terminateCommandTree(const platform::ChildProcess& child);

}  // namespace orvane::processrun
