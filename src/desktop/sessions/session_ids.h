#pragma once
// Generated names of the desktop: new session ids ("session-…") and in-app
// stream ids ("stream-…") end in the same suffix, the Unix time in
// milliseconds as lower-case hex followed by four hex digits of the
// process-wide name counter, so two names made in the same millisecond differ.
//
//   newSessionId()  -> "session-18c1f2a3b4c0007"
//   newStreamId()   -> "stream-18c1f2a3b4c0008"

#include <cstdint>
#include <string>

#include "desktop/lifecycle/name_counter.h"

namespace orvane::desktop {

// "<millis hex without leading zeros><low 16 bits of counter, 4 hex digits>".
std::string nameSuffix(std::uint64_t unixMillis, std::uint64_t counter);

// The suffix for now and the next counter value (0 ms when the clock reads
// earlier than 1970).
std::string nextNameSuffix();

std::string newSessionId();
std::string newStreamId();

}  // namespace orvane::desktop
