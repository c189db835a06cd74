#pragma once
// The last step of an asynchronous command whose row names a failure record
// (finish_command_result): the dispatcher hands over a failed outcome with
// the row's recording values, resolved from the arguments; the hook records
// it in the client diagnostics and answers what the page gets. The
// diagnostics family installs the real hook (CommandRegistry::setResultHook);
// until then outcomes pass through unrecorded.

#include <optional>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "desktop/commands/command_context.h"
#include "desktop/commands/command_value.h"

namespace orvane::desktop {

enum class OutcomeKind {
  Success,
  // The body returned a failure text.
  BodyFailure,
  // The body's worker failed (an exception escaped the body); the text is
  // already the command's worker-failure text.
  WorkerFailure,
};

struct CommandOutcome {
  OutcomeKind kind = OutcomeKind::Success;
  CommandValue value;  // Success
  std::string text;   // failures
};

// The values a failure is recorded with.
struct CommandFailureRecord {
  std::string agentId;
  std::optional<std::string> sessionId;
  std::string operation;
  std::string errorClass;
  std::string errorStage;
  std::string errorMessage;
};

class CommandResultHook {
 public:
  virtual ~CommandResultHook() = default;
  // Called on the body's worker, after the body, for a failure of a kind
  // that the command's row records (a success passes unchanged without it).
  // Returns what the page gets: for both kinds of failure the failure
  // `outcome.text`, whether or not recording worked.
  virtual Result<CommandValue> finish(const CommandContext& context, const CommandFailureRecord& record,
                                     CommandOutcome outcome) = 0;
};

// Records nothing: the outcome as it is.
class PassThroughResultHook final : public CommandResultHook {
 public:
  Result<CommandValue> finish(const CommandContext&, const CommandFailureRecord&, CommandOutcome outcome) override {
    if (outcome.kind == OutcomeKind::Success) return std::move(outcome.value);
    return fail(std::move(outcome.text));
  }
};

}  // namespace orvane::desktop
