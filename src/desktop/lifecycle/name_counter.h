#pragma once
// The one process-wide counter behind the desktop's generated names: session
// and stream ids take their last four hex digits from it, and each update
// download takes its file-name stem from it, so no two names made in one run
// collide.

#include <cstdint>

namespace orvane::desktop {

// The counter's current value, then incremented (atomically; starts at 1).
std::uint64_t nextNameCounter();

}  // namespace orvane::desktop
