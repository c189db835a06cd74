#pragma once
// The session records' clock: milliseconds since 1970-01-01 UTC, written as
// plain decimal digits in startedAt and stoppedAt.

#include <chrono>
#include <cstdint>

namespace orvane::desktop {

// 0 when the system clock lies before 1970.
inline std::uint64_t nowUnixMillis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace orvane::desktop
