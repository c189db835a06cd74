#include "session_host/terminal_queries.h"

#include <gtest/gtest.h>

namespace orvane::session_host {
namespace {

TEST(TerminalQueries, AnswersEachQueryAndKeepsAnUnfinishedOne) {
  const struct {
    std::string name;
    std::string pending;
    std::string chunk;
    std::string replies;
    std::string nextPending;
  } cases[] = {
      {"plain output", "", "hello world", "", ""},
      {"cursor position", "", "ab\x1b[6ncd", "\x1b[3;80R", ""},
      {"status then attributes", "", "\x1b[5n\x1b[c", "\x1b[0n\x1b[?1;2c", ""},
      {"attributes at the end", "", "x\x1b[c", "\x1b[?1;2c", ""},
      {"cut after ESC[6", "", "x\x1b[6", "", "\x1b[6"},
      {"completed by the next read", "\x1b[6", "n rest", "\x1b[3;80R", ""},
      {"cut after ESC[", "", "x\x1b[", "", "\x1b["},
      {"ESC[ then c", "\x1b[", "c", "\x1b[?1;2c", ""},
      {"cut after ESC", "", "abc\x1b", "", "\x1b"},
      {"ESC then [5n", "\x1b", "[5n", "\x1b[0n", ""},
      {"pending that does not complete", "\x1b[6", "x", "", ""},
      {"ESC[5 ends a chunk", "", "\x1b[5", "", "\x1b[5"},
      {"other sequences are ignored", "", "\x1b[31m\x1b[?25l\x1b[6c\x1b[0c\x1b[1;1R", "", ""},
      {"ESC ESC[6n", "", "\x1b\x1b[6n", "\x1b[3;80R", ""},
      {"several of each", "", "\x1b[6n\x1b[6n\x1b[5n", "\x1b[3;80R\x1b[3;80R\x1b[0n", ""},
      {"tail of an answered query is not kept", "", "\x1b[6n", "\x1b[3;80R", ""},
      {"ESC[c cut after ESC[ across three reads", "\x1b", "[", "", "\x1b["},
  };
  for (const auto& c : cases) {
    const QueryScan scan = scanTerminalQueries(c.pending, c.chunk, [] { return std::pair{3, 80}; });
    EXPECT_EQ(scan.replies, c.replies) << c.name;
    EXPECT_EQ(scan.pending, c.nextPending) << c.name;
  }
}

TEST(TerminalQueries, ReportsTheGivenPositionInDecimal) {
  EXPECT_EQ(scanTerminalQueries("", "\x1b[6n", [] { return std::pair{1, 80}; }).replies, "\x1b[1;80R");
  EXPECT_EQ(scanTerminalQueries("", "\x1b[6n", [] { return std::pair{65535, 65535}; }).replies,
            "\x1b[65535;65535R");
}

TEST(TerminalQueries, AskForThePositionOnlyForAPositionQuery) {
  int asked = 0;
  const auto position = [&asked] {
    ++asked;
    return std::pair{2, 5};
  };
  EXPECT_EQ(scanTerminalQueries("", "text\x1b[5n\x1b[c\x1b[6", position).replies, "\x1b[0n\x1b[?1;2c");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(scanTerminalQueries("\x1b[6", "n\x1b[6n", position).replies, "\x1b[2;5R\x1b[2;5R");
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace orvane::session_host
