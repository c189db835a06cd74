#include "session_host/output_history.h"

#include <gtest/gtest.h>

namespace orvane::session_host {
namespace {

TEST(OutputHistory, KeepsAtMost128KiBOfWholeReads) {
  OutputHistory history;
  EXPECT_EQ(history.earliest(), 0u);
  for (int i = 0; i < 16; ++i) history.append(std::string(8192, static_cast<char>('a' + i)));
  EXPECT_EQ(history.chunks().size(), 16u);
  EXPECT_EQ(history.earliest(), 0u);
  EXPECT_EQ(history.nextOffset(), 131072u);

  history.append(std::string(8192, 'q'));
  EXPECT_EQ(history.chunks().size(), 16u);
  EXPECT_EQ(history.earliest(), 8192u);
  EXPECT_EQ(history.nextOffset(), 139264u);
  EXPECT_EQ(history.size(), 131072u);

  // A small read may leave the total just under the limit.
  history.append("x");
  EXPECT_EQ(history.earliest(), 16384u);
  EXPECT_EQ(history.size(), 131072u - 8192u + 1u);
}

TEST(OutputHistory, CollectsFromACursor) {
  OutputHistory history(10);
  history.append("abcd");  // 0..4, dropped below
  history.append("efgh");  // 4..8
  history.append("ijkl");  // 8..12
  ASSERT_EQ(history.earliest(), 4u);
  const struct {
    std::uint64_t cursor;
    std::string bytes;
  } cases[] = {
      {0, "efghijkl"},  // before the history: all of it
      {3, "efghijkl"},  {4, "efghijkl"}, {6, "ghijkl"}, {8, "ijkl"},
      {11, "l"},        {12, ""},        {13, ""},     {UINT64_MAX, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(history.collectSince(c.cursor), c.bytes) << c.cursor;
}

TEST(OutputHistory, SaturatesAtTheLargestOffset) {
  EXPECT_EQ(OutputHistory::saturatingAdd(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(OutputHistory::saturatingAdd(1, 2), 3u);
}

}  // namespace
}  // namespace orvane::session_host
