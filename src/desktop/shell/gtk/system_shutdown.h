#pragma once
// The login manager's view of the system's end (systemd-logind over the
// system bus): its PrepareForShutdown notice as an end-of-session source, and
// its PreparingForShutdown state as the launchers' shutdown check. Without a
// system bus (containers, CI) the source stays silent and the state is "no".

#include <memory>

#include "desktop/shell/session_end_guard.h"

namespace orvane::desktop {

std::unique_ptr<SessionEndSource> makeLogindShutdownSource();

// Starts following PreparingForShutdown on the system bus (once; later calls
// do nothing). Call on the thread of the main loop, which then delivers the
// answers.
void watchLogindShutdown();

// The state last heard, from any thread, without waiting; "no" until the
// first answer and without a system bus.
bool logindPreparingForShutdown();

}  // namespace orvane::desktop
