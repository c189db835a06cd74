#pragma once
// The page's commands as data: every name the dispatcher knows, how each
// runs, what the page gets when its worker fails, and which failure record
// its wrapper leaves. The bodies come from the families that build them
// (CommandRegistry::define).

#include <optional>
#include <span>
#include <string_view>

namespace orvane::desktop {

enum class CommandKind {
  // On the command thread, in call order.
  Sync,
  // As Sync; the body is placed in the dispatcher itself.
  Inline,
  // On a worker of the blocking pool.
  Async,
};

// A text of a failure record: a fixed text, or the text found in the
// arguments under a JSON pointer ("/taskId", "/request/agent"); a missing or
// non-text value gives the empty text.
struct RecordText {
  std::string_view literal;
  std::string_view argument;

  static constexpr RecordText fixed(std::string_view text) { return {text, {}}; }
  static constexpr RecordText from(std::string_view pointer) { return {{}, pointer}; }
};

// One failure record: class, operation, stage and message.
struct FailureRecordSpec {
  std::string_view errorClass;
  RecordText operation;
  RecordText stage;
  std::string_view message;
};

// What an async wrapper records, with the agent and second identifier
// shared by both kinds of failure. A kind of failure left empty here is not
// recorded by the wrapper (the body may record its own).
struct CommandDiagnostics {
  RecordText agentId;
  // JSON pointer of the second identifier (session or task id); empty when
  // the record has none.
  std::string_view sessionIdArgument;
  std::optional<FailureRecordSpec> bodyFailure;
  std::optional<FailureRecordSpec> workerFailure;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  // What the page gets when the body's worker fails: this text followed by
  // the failure's description, or exactly this text when `wholeWorkerFailure`.
  std::string_view workerFailurePrefix;
  bool wholeWorkerFailure = false;
  std::optional<CommandDiagnostics> diagnostics;
  // Sync and inline commands of the terminal (keystrokes, resizes, the
  // output stream) run in call order on a thread of their own, so typing
  // never waits behind a slow command of the command thread.
  bool terminalLane = false;
};

// The 61 commands, in the page's list order.
std::span<const CommandSpec> commandTable();

// Exact, case-sensitive lookup; nullptr for an unknown name.
const CommandSpec* findCommand(std::string_view name);

}  // namespace orvane::desktop
