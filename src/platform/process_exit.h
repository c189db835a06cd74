#pragma once
// Ending this process at once.

namespace orvane::platform {

// Flushes the standard streams and ends the process with `status` without
// running destructors or exit handlers, so no object that a still running
// worker thread uses is torn down under it.
[[noreturn]] void exitImmediately(int status);

}  // namespace orvane::platform
