#pragma once
// The dispatcher: every invocation of the page passes here. Sync and inline
// commands run in call order on the one command thread (not the main
// thread, so a body that starts the daemon or polls a session host never
// freezes the window), those of the terminal lane in call order on the
// terminal thread; async commands run on the elastic blocking pool. Each
// invocation is answered exactly once, on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "desktop/commands/channel.h"
#include "desktop/commands/command_context.h"
#include "desktop/commands/command_registry.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/worker_pool.h"

namespace orvane::desktop {

// What the page gets: the value's JSON text, or the failure text as a JSON
// string.
struct CommandAnswer {
  bool ok = false;
  std::string json;

  static CommandAnswer failure(std::string_view text);
};

struct Invocation {
  std::string command;
  json::Value args;
  // The page the invocation came from (ChannelHub::page()); its channel
  // references belong to that page.
  std::uint64_t page = 0;
  // Called exactly once, on the main thread.
  std::move_only_function<void(CommandAnswer)> respond;
};

// "Command <name> not found": what the shell answers for a name the
// dispatcher does not know.
std::string commandNotFound(std::string_view name);
// What a command of the table answers while no family has given it a body.
std::string commandNotAvailable(std::string_view name);

class Dispatcher {
 public:
  struct Options {
    // Async bodies may wait long on helper processes: the pool grows up to
    // this many threads before a body has to wait for another to finish.
    std::size_t blockingThreads = 512;
  };

  Dispatcher(const CommandRegistry& registry, CommandContext context, ChannelHub* channels, Options options);
  Dispatcher(const CommandRegistry& registry, CommandContext context, ChannelHub* channels)
      : Dispatcher(registry, context, channels, Options{}) {}
  // Answers what is running and queued, then ends the threads.
  ~Dispatcher();

  // Main thread. False when no command has that name: the invocation is then
  // left untouched for the caller to answer.
  bool dispatch(Invocation& invocation);

 private:
  void run(const CommandSpec& spec, Invocation invocation);
  Result<CommandValue> finish(const CommandSpec& spec, const json::Value& args, CommandOutcome outcome);

  const CommandRegistry& registry_;
  CommandContext context_;
  ChannelHub* channels_;
  WorkerPool commandThread_;
  WorkerPool terminalThread_;
  WorkerPool blocking_;
};

}  // namespace orvane::desktop
