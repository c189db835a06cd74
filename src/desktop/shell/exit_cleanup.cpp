#include "desktop/shell/exit_cleanup.h"

#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

void cleanupOnExit(ManagedState& state) {
  markAppExiting();
  const bool ending = sessionEnding() || systemShuttingDown();
  if (auto* tasks = state.tryGet<TaskStore>()) tasks->markClosing();
  if (ending) return;
  if (auto* sessions = state.tryGet<SessionStore>()) releaseOnExit(*sessions);
}

}  // namespace orvane::desktop
