#pragma once
// Time stamps and durations in the text forms Go's time package writes and
// reads, so records and flags look the same as everywhere else.

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::timefmt {

using TimePoint = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05.999999999Z": trailing fraction zeros dropped, no dot
// for whole seconds.
std::string formatRFC3339NanoUTC(TimePoint tp);
// The same in the local zone: "+08:00", or "Z" when the offset is zero.
std::string formatRFC3339NanoLocal(TimePoint tp);
// Local "2006/01/02 15:04:05", the stamp of Go's standard logger.
std::string formatLogStamp(TimePoint tp);
// UTC "20060102T150405.000000000Z" (always nine fraction digits).
std::string formatBackupStamp(TimePoint tp);
// Local "2006-01-02".
std::string formatDateLocal(TimePoint tp);

// What time.Parse(time.RFC3339Nano, text) accepts: any offset or "Z", a
// fraction of any length (digits past the ninth are dropped); errors read as
// Go's ("parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse ...").
Result<TimePoint> parseRFC3339(std::string_view text);

// time.ParseDuration: "1h30m", "1.5s", "-2ms", "0"; units ns us µs ms s m h.
Result<std::chrono::nanoseconds> parseGoDuration(std::string_view text);
// Duration.String: "1m30s", "1.5s", "100ms", "0s".
std::string formatGoDuration(std::chrono::nanoseconds d);

}  // namespace orvane::timefmt
