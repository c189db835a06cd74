#pragma once
// The login manager's view of the system's end (systemd-logind over the
// system bus): its PrepareForShutdown notice as an end-of-session source, and
// its PreparingForShutdown state as the launchers' shutdown check. Without a
// system bus (containers, CI) the source stays silent and the state is "no".

#include <memory>

#include "desktop/shell/session_end_guard.h"

namespace orvane::desktop {

std::unique_ptr<SessionEndSource> makeLogindShutdownSource();

// Safe from any thread; waits at most one second for the answer.
bool logindPreparingForShutdown();

}  // namespace orvane::desktop
