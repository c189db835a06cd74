#include "desktop/daemonclient/commands/diagnostics_commands.h"

#include <cstdint>
#include <memory>

namespace orvane::desktop {
namespace {

class DiagnosticsResultHook final : public CommandResultHook {
 public:
  explicit DiagnosticsResultHook(ClientDiagnostics& diagnostics) : diagnostics_(diagnostics) {}

  Result<CommandValue> finish(const CommandContext&, const CommandFailureRecord& record,
                              CommandOutcome outcome) override {
    return finishCommandResult(diagnostics_, record, std::move(outcome));
  }

 private:
  ClientDiagnostics& diagnostics_;
};

}  // namespace

Result<CommandValue> finishCommandResult(ClientDiagnostics& diagnostics, const CommandFailureRecord& record,
                                         CommandOutcome outcome) {
  if (outcome.kind == OutcomeKind::Success) return std::move(outcome.value);
  diagnostics.recordFailure({record.agentId, record.sessionId, record.operation, record.errorClass, record.errorStage,
                             record.errorMessage, outcome.text});
  return fail(std::move(outcome.text));
}

void registerDiagnosticsCommands(CommandRegistry& registry, ClientDiagnostics& diagnostics) {
  registry.setResultHook(std::make_shared<DiagnosticsResultHook>(diagnostics));
  registry.define(
      "record_client_diagnostic",
      [&diagnostics](CommandContext&, json::Value event) { return diagnostics.writeRecord(event, false, true); },
      Arg<json::Value>{"event"});
  registry.define(
      "queue_client_diagnostic",
      [&diagnostics](CommandContext&, json::Value event) { return diagnostics.writeRecord(event, true, false); },
      Arg<json::Value>{"event"});
  registry.define("diagnostics_pending", [&diagnostics](CommandContext&) { return diagnostics.pending(); });
  registry.define(
      "diagnostics_ack",
      [&diagnostics](CommandContext&, std::uint64_t count) { return diagnostics.acknowledge(count); },
      Arg<std::uint64_t>{"count"});
  registry.define("open_log_directory", [&diagnostics](CommandContext&) { return diagnostics.openLogDirectory(); });
}

}  // namespace orvane::desktop
