#pragma once
// The id the desktop picks for an agent's own conversation when the agent
// takes one from outside: a random version 4 UUID.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

// 8-4-4-4-12 lower-case hex of 16 bytes, with byte 6 = (b & 0x0f) | 0x40 and
// byte 8 = (b & 0x3f) | 0x80.
std::string formatUuidV4(std::string_view sixteenBytes);

// From the system's cryptographic random source.
Result<std::string> newNativeSessionId();

}  // namespace orvane::desktop
