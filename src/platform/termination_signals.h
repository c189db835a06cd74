#pragma once
// Termination requests (SIGTERM, SIGHUP, SIGINT) delivered to an event loop:
// a handler writes the signal's number into a pipe that the loop watches.
// Unlike blocking the signals and waiting on a thread, this leaves the
// signal mask alone, so programs that libraries start (the web view's
// helper processes) inherit nothing unusual.

#include <optional>

#include "common/error.h"

namespace orvane::platform {

// Installs the handlers once per process and returns the pipe's read end
// (non-blocking, close-on-exec, owned by the process).
Result<int> watchTerminationSignals();

// The next signal waiting in the pipe, or none when it is empty.
std::optional<int> takeTerminationSignal(int readFd);

// The numbers of the three signals, for callers that tell them apart.
int hangUpSignal();
int terminateSignal();
int interruptSignal();

}  // namespace orvane::platform
