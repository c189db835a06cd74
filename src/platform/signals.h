#pragma once
// Interrupt, termination and hang-up signals as cancellation.

#include "common/context.h"

namespace orvane::platform {

// Returns a child of `parent` that is cancelled on the first SIGINT, SIGTERM
// or SIGHUP. Blocks those signals in the calling thread and waits for them on
// a dedicated thread, so it must be called early in main, before any other
// thread starts (threads inherit the blocked set). Later calls return further
// children that end on the same first signal.
Context cancelOnSignals(const Context& parent);

// The signal that arrived first, 0 while none has.
int lastSignal();

}  // namespace orvane::platform
