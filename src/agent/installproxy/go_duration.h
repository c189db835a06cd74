#pragma once
// Duration texts as the proxy configuration writes them: an optional sign,
// then numbers with an optional fraction, each followed by one of the units
// ns, us (µs, μs), ms, s, m, h ("10s", "1m30s", "1.5s"; "0" alone too).

#include <chrono>
#include <string_view>

#include "common/error.h"

namespace orvane::installproxy {

Result<std::chrono::nanoseconds> parseGoDuration(std::string_view text);

// A duration text whose value is above zero.
Result<std::chrono::nanoseconds> positiveDuration(std::string_view text);

}  // namespace orvane::installproxy
