#include "agent/download/content_range.h"

#include <gtest/gtest.h>

namespace orvane::download {
namespace {

TEST(ParseRangeTest, Table) {
  struct Case {
    const char* value;
    std::optional<ContentRange> want;
  };
  const Case cases[] = {
      {"bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 5-9/10", ContentRange{5, 9, 10}},
      {"bytes +5-9/10", ContentRange{5, 9, 10}},
      {"bytes 9-9/10", ContentRange{9, 9, 10}},
      {"bytes 0-9/*", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes 6-5/10", std::nullopt},
      {"bytes -1-5/10", std::nullopt},
      {"bytes 0-5", std::nullopt},
      {"bytes 0-5/10/11", std::nullopt},
      {"bytes 0-5-6/10", std::nullopt},
      {"bytes a-5/10", std::nullopt},
      {"bytes  0-5/10", std::nullopt},
      {"Bytes 0-5/10", std::nullopt},
      {"items 0-5/10", std::nullopt},
      {"bytes 0-9223372036854775806/9223372036854775807", ContentRange{0, 9223372036854775806, 9223372036854775807}},
      {"bytes 0-5/9223372036854775808", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parseRange(c.value);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->start, c.want->start) << c.value;
      EXPECT_EQ(got->end, c.want->end) << c.value;
      EXPECT_EQ(got->total, c.want->total) << c.value;
    }
  }
}

}  // namespace
}  // namespace orvane::download
