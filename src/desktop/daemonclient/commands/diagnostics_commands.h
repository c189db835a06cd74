#pragma once
// The page's commands over the client diagnostics, and the last step of
// every asynchronous command whose failures are recorded.

#include "common/error.h"
#include "common/json.h"
#include "desktop/commands/command_registry.h"
#include "desktop/commands/command_result_hook.h"
#include "desktop/daemonclient/client_diagnostics.h"

namespace orvane::desktop {

// A success passes unchanged and unrecorded. A failure (the body's error
// text, or the worker's failure text) is recorded with the command's values
// and the text as detail, and comes back unchanged: whether recording worked
// never changes the page's answer.
Result<CommandValue> finishCommandResult(ClientDiagnostics& diagnostics, const CommandFailureRecord& record,
                                         CommandOutcome outcome);

// record_client_diagnostic (log only), queue_client_diagnostic (queue only),
// diagnostics_pending, diagnostics_ack, open_log_directory, and the result
// hook over finishCommandResult.
void registerDiagnosticsCommands(CommandRegistry& registry, ClientDiagnostics& diagnostics = clientDiagnostics());

}  // namespace orvane::desktop
