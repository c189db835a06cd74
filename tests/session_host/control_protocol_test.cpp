#include "session_host/control_protocol.h"

#include <gtest/gtest.h>

namespace orvane::session_host {
namespace {

TEST(ControlLine, SplitsAtUnicodeWhiteSpaceAndNamesTheCommand) {
  const struct {
    std::string line;
    std::vector<std::string> words;
    Command command;
  } cases[] = {
      {"ORVANE tok\n", {"ORVANE", "tok"}, Command::Attach},
      {"ORVANE tok ATTACH\n", {"ORVANE", "tok", "ATTACH"}, Command::Attach},
      {"ORVANE tok poll 5\n", {"ORVANE", "tok", "poll", "5"}, Command::Attach},
      {"ORVANE tok STOP\r\n", {"ORVANE", "tok", "STOP"}, Command::Stop},
      {"  ORVANE \t tok   POLL\t\t12  extra\n", {"ORVANE", "tok", "POLL", "12", "extra"}, Command::Poll},
      {"ORVANE\xe2\x80\x83tok\xc2\xa0INPUT", {"ORVANE", "tok", "INPUT"}, Command::Input},  // em space, no-break space
      {"ORVANE tok RESIZE 100 30\n", {"ORVANE", "tok", "RESIZE", "100", "30"}, Command::Resize},
      {"ORVANE tok STREAM 0\n", {"ORVANE", "tok", "STREAM", "0"}, Command::Stream},
      {"ORVANE tok SNAPSHOT", {"ORVANE", "tok", "SNAPSHOT"}, Command::Snapshot},
      {"", {}, Command::Attach},
  };
  for (const auto& c : cases) {
    const auto line = parseControlLine(c.line);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(line->words, c.words) << c.line;
    EXPECT_EQ(line->command(), c.command) << c.line;
  }
  EXPECT_EQ(parseControlLine("ORVANE\n")->token(), "");
  EXPECT_EQ(parseControlLine("ORVANE t POLL\n")->argument(0), "");
}

TEST(ControlLine, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(parseControlLine("ORVANE t\xff POLL\n"));
  EXPECT_FALSE(parseControlLine("ORVANE \xc3"));
}

TEST(NumberArguments, TakeTheDefaultUnlessAnUnsignedDecimalInRange) {
  const struct {
    std::string text;
    std::uint64_t cursor;
    std::uint16_t size;
  } cases[] = {
      {"", 0, 120},
      {"0", 0, 0},
      {"+7", 7, 7},
      {"007", 7, 7},
      {"65535", 65535, 1000},
      {"1001", 1001, 1000},
      {"65536", 65536, 120},
      {"18446744073709551615", UINT64_MAX, 120},
      {"18446744073709551616", 0, 120},
      {"-1", 0, 120},
      {"abc", 0, 120},
      {"1e3", 0, 120},
      {"+", 0, 120},
      {"+-1", 0, 120},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cursorArgument(c.text), c.cursor) << c.text;
    EXPECT_EQ(sizeArgument(c.text, 120, 1000), c.size) << c.text;
  }
}

TEST(Replies, AreCompactSortedJsonLines) {
  EXPECT_EQ(pollReply(12, false, "hi\x1b[31m"), "{\"cursor\":12,\"exited\":false,\"output\":\"aGkbWzMxbQ==\"}\n");
  EXPECT_EQ(pollReply(0, true, ""), "{\"cursor\":0,\"exited\":true,\"output\":\"\"}\n");
  EXPECT_EQ(streamGapReply(200000, 68928), "{\"cursor\":200000,\"earliest\":68928,\"gap\":true,\"ok\":false}\n");
  EXPECT_EQ(streamOkReply(UINT64_MAX), "{\"cursor\":18446744073709551615,\"gap\":false,\"ok\":true}\n");
  EXPECT_EQ(snapshotReply("\xff\xfe", 120, 5, true, 40),
            "{\"bootstrap\":\"//4=\",\"cols\":120,\"cursor\":5,\"exited\":true,\"rows\":40}\n");
  EXPECT_EQ(snapshotErrorReply(), "{\"error\":\"terminal state unavailable\"}\n");
}

}  // namespace
}  // namespace orvane::session_host
