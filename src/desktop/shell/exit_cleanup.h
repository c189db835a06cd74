#pragma once

#include "desktop/lifecycle/managed_state.h"

namespace orvane::desktop {

// The exit clean-up, run for both the exit request and the exit itself (so
// at least twice; a second run finds nothing left to do). Marks the
// application exiting and the daemon connection closing; unless the session
// or the system is ending (then everything is left to the system), ends the
// in-app terminal helpers. The daemon, the session hosts and the session
// programs keep running.
void cleanupOnExit(ManagedState& state);

}  // namespace orvane::desktop
