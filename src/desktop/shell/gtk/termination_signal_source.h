#pragma once
// Termination signals as end-of-session events on the main loop: SIGTERM and
// SIGHUP (the session is going away) end the application with everything
// left running; SIGINT (an interrupt from a terminal) is an ordinary exit.

#include <functional>
#include <memory>

#include "desktop/shell/session_end_guard.h"

namespace orvane::desktop {

std::unique_ptr<SessionEndSource> makeTerminationSignalSource(std::function<void()> interrupt);

}  // namespace orvane::desktop
