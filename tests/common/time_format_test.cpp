#include "common/time_format.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace orvane::timefmt {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// 2024-03-05T07:08:09Z
constexpr std::int64_t kBaseSeconds = 1709622489;

TimePoint at(std::int64_t secs, std::int64_t nanos = 0) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(secs) + nanoseconds(nanos)));
}

// Each test runs in its own process (gtest_discover_tests), so the zone can be
// set for the whole process.
void setZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

TEST(TimeFormat, RFC3339NanoUTCDropsTrailingZeros) {
  struct Case {
    std::int64_t nanos;
    std::string want;
  };
  const Case cases[] = {
      {0, "2024-03-05T07:08:09Z"},
      {500'000'000, "2024-03-05T07:08:09.5Z"},
      {120'000'000, "2024-03-05T07:08:09.12Z"},
      {1, "2024-03-05T07:08:09.000000001Z"},
      {123'456'789, "2024-03-05T07:08:09.123456789Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRFC3339NanoUTC(at(kBaseSeconds, c.nanos)), c.want);
  EXPECT_EQ(formatRFC3339NanoUTC(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatRFC3339NanoUTC(at(-1, 250'000'000)), "1969-12-31T23:59:59.25Z");
}

TEST(TimeFormat, LocalFormsFollowTheZone) {
  setZone("UTC-8");  // POSIX sign: eight hours east
  const TimePoint tp = at(kBaseSeconds, 40'000'000);
  EXPECT_EQ(formatRFC3339NanoLocal(tp), "2024-03-05T15:08:09.04+08:00");
  EXPECT_EQ(formatLogStamp(tp), "2024/03/05 15:08:09");
  EXPECT_EQ(formatDateLocal(at(kBaseSeconds + 17 * 3600)), "2024-03-06");

  setZone("XST5:30");
  EXPECT_EQ(formatRFC3339NanoLocal(tp), "2024-03-05T01:38:09.04-05:30");

  setZone("UTC0");
  EXPECT_EQ(formatRFC3339NanoLocal(tp), "2024-03-05T07:08:09.04Z");
}

TEST(TimeFormat, BackupStampAlwaysHasNineDigits) {
  EXPECT_EQ(formatBackupStamp(at(kBaseSeconds)), "20240305T070809.000000000Z");
  EXPECT_EQ(formatBackupStamp(at(kBaseSeconds, 1'200)), "20240305T070809.000001200Z");
}

TEST(TimeFormat, ParseRFC3339AcceptsOffsetsAndFractions) {
  struct Case {
    std::string in;
    std::int64_t secs;
    std::int64_t nanos;
  };
  const Case cases[] = {
      {"2024-03-05T07:08:09Z", kBaseSeconds, 0},
      {"2024-03-05T07:08:09.5Z", kBaseSeconds, 500'000'000},
      {"2024-03-05T07:08:09.123456789Z", kBaseSeconds, 123'456'789},
      {"2024-03-05T07:08:09.1234567891Z", kBaseSeconds, 123'456'789},  // extra digits dropped
      {"2024-03-05T07:08:09,25Z", kBaseSeconds, 250'000'000},
      {"2024-03-05T15:08:09+08:00", kBaseSeconds, 0},
      {"2024-03-05T01:38:09.000001-05:30", kBaseSeconds, 1'000},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
  };
  for (const auto& c : cases) {
    const auto got = parseRFC3339(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, at(c.secs, c.nanos)) << c.in;
  }
  // What is written reads back to the same instant.
  const TimePoint tp = at(kBaseSeconds, 7);
  EXPECT_EQ(parseRFC3339(formatRFC3339NanoUTC(tp)), tp);
}

TEST(TimeFormat, ParseRFC3339ErrorsReadAsGos) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2024/03/05T07:08:09Z",
       R"(parsing time "2024/03/05T07:08:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse "/03/05T07:08:09Z" as "-")"},
      {"2024-03-05 07:08:09Z",
       R"(parsing time "2024-03-05 07:08:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 07:08:09Z" as "T")"},
      {"2024-03-05T07:08:09",
       R"(parsing time "2024-03-05T07:08:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-03-05T07:08:09+0800",
       R"(parsing time "2024-03-05T07:08:09+0800" as "2006-01-02T15:04:05Z07:00": cannot parse "+0800" as "Z07:00")"},
      {"2024-13-05T07:08:09Z", R"(parsing time "2024-13-05T07:08:09Z": month out of range)"},
      {"2023-02-29T07:08:09Z", R"(parsing time "2023-02-29T07:08:09Z": day out of range)"},
      {"2024-03-05T24:08:09Z", R"(parsing time "2024-03-05T24:08:09Z": hour out of range)"},
      {"2024-03-05T07:08:09Zjunk", R"(parsing time "2024-03-05T07:08:09Zjunk": extra text: "junk")"},
  };
  for (const auto& c : cases) {
    const auto got = parseRFC3339(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Duration, ParseLikeTimeParseDuration) {
  struct Case {
    std::string in;
    nanoseconds want;
  };
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-1.5h", -90min},
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {".5s", 500ms},
      {"1.s", 1s},
      {"100ms", 100ms},
      {"10us", 10us},
      {"10\u00b5s", 10us},
      {"10\u03bcs", 10us},
      {"7ns", 7ns},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0.3333333333333333333h", 20min},
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    const auto got = parseGoDuration(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Duration, ParseErrorsReadAsGos) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"x", R"(time: invalid duration "x")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"3 s", R"(time: unknown unit " s" in duration "3 s")"},
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const auto& c : cases) {
    const auto got = parseGoDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Duration, FormatLikeDurationString) {
  struct Case {
    nanoseconds in;
    std::string want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\u00b5s"},
      {100ms, "100ms"},
      {2200us, "2.2ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {-(1h + 1ns), "-1h0m0.000000001s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatGoDuration(c.in), c.want);
}

}  // namespace
}  // namespace orvane::timefmt
