#pragma once
// The machine's time zone: a moment as the local calendar shows it. Part of
// the base layer (the log time stamps use it).

#include <cstdint>
#include <optional>

namespace orvane::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long utcOffsetSeconds = 0;  // east of UTC is positive
};

// The local date and time of `unixSeconds`; none when the time zone cannot
// express it.
std::optional<LocalDateTime> localDateTime(std::int64_t unixSeconds);

}  // namespace orvane::platform
