#include "desktop/sessions/session_failures.h"

#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/task_store.h"

namespace orvane::desktop {

Error recordSessionFailure(TaskStore& tasks, const std::optional<std::string>& sessionId,
                           const SessionFailureKind& kind, Error failure) {
  if (ClientDiagnostics* diagnostics = tasks.wiring().diagnostics) {
    diagnostics->recordFailure({.agentId = "",
                                .sessionId = sessionId,
                                .operation = std::string(kind.operation),
                                .errorClass = std::string(kind.errorClass),
                                .errorStage = std::string(kind.stage),
                                .errorMessage = std::string(kind.message),
                                .detail = failure.message()});
  }
  return failure;
}

}  // namespace orvane::desktop
