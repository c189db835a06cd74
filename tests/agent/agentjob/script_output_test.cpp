#include "agent/agentjob/script_output.h"

#include <gtest/gtest.h>

#include "agent/agentjob/script_test_support.h"

namespace orvane::agentjob {
namespace {

struct LinesCase {
  std::string name;
  std::vector<std::string> writes;
  std::vector<std::string> want;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ScriptOutputLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ScriptOutputLinesTest, LogsTheLinesTheTableSays) {
  const auto& tc = GetParam();
  testsupport::RecordedLog log;
  ScriptOutputWriter writer(log.logger, "stderr");
  for (const auto& bytes : tc.writes) writer.write(bytes);
  writer.flushRemaining();
  EXPECT_EQ(log.outputLines("stderr"), tc.want);
}

const std::string kHan = "\xE6\xB1\x89";  // three bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptOutputLinesTest,
    ::testing::Values(
        LinesCase{"an unfinished line at the end", {"done"}, {"done"}},
        LinesCase{"carriage return and line feed", {"a\r\nb"}, {"a", "b"}},
        LinesCase{"lines trimmed, blank ones dropped", {"  x  \n\n \t\ny\n"}, {"x", "y"}},
        LinesCase{"a line across writes", {"hel", "lo\nwor", "ld"}, {"hello", "world"}},
        LinesCase{"a character split across writes stays whole",
                  {"a" + kHan.substr(0, 1), kHan.substr(1, 1), kHan.substr(2) + "b"},
                  {"a" + kHan + "b"}},
        LinesCase{"invalid bytes become replacement characters", {"a\xFF\xC0z"}, {"a\xEF\xBF\xBD\xEF\xBF\xBDz"}},
        LinesCase{"a character cut off by the end", {"a\xE6\xB1"}, {"a\xEF\xBF\xBD\xEF\xBF\xBD"}},
        LinesCase{
            "secrets are redacted", {"GET https://u:p@h/x\nTOKEN=abc\n"}, {"GET https://***@h/x", "[redacted]"}}));

TEST(ScriptOutputWriterTest, LongLinesAreLoggedInPiecesThatNeverSplitACharacter) {
  testsupport::RecordedLog log;
  ScriptOutputWriter writer(log.logger, "stdout");
  writer.write(std::string(20000, 'z'));
  writer.flushRemaining();
  const auto lines = log.outputLines("stdout");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(ScriptOutputWriter::kLineLimit, 'z'));
  EXPECT_EQ(lines[1], std::string(20000 - ScriptOutputWriter::kLineLimit, 'z'));

  testsupport::RecordedLog wide;
  ScriptOutputWriter straddling(wide.logger, "stdout");
  std::string text = "ab";
  while (text.size() < 20000) text += kHan;
  straddling.write(text);
  straddling.flushRemaining();
  const auto pieces = wide.outputLines("stdout");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_LE(pieces[0].size(), ScriptOutputWriter::kLineLimit);
  EXPECT_GE(pieces[0].size(), ScriptOutputWriter::kLineLimit - 2);
  EXPECT_EQ(pieces[0] + pieces[1], text);
}

TEST(ScriptOutputWriterTest, FlushHandsOnAnUnfinishedLineOnce) {
  testsupport::RecordedLog log;
  ScriptOutputWriter writer(log.logger, "stdout");
  writer.write("progress 50%");
  writer.flush();
  writer.flush();
  writer.write(" and more\n");
  const auto records = log.records("published script output");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["line"], "progress 50%");
  EXPECT_EQ(records[0]["stream"], "stdout");
  EXPECT_EQ(records[0]["level"], "INFO");
  EXPECT_EQ(records[1]["line"], "and more");
}

TEST(BoundedOutputTest, KeepsTheFirstBytesAndMarksWhatItDropped) {
  BoundedOutput capture(8);
  capture.write("abc");
  EXPECT_FALSE(capture.truncated());
  capture.write("defgh");
  EXPECT_EQ(capture.text(), "abcdefgh");
  EXPECT_FALSE(capture.truncated()) << "exactly full is not truncated";
  capture.write("i");
  EXPECT_TRUE(capture.truncated());

  BoundedOutput partly(4);
  partly.write("abcdef");
  EXPECT_EQ(partly.text(), "abcd");
  EXPECT_TRUE(partly.truncated());
}

}  // namespace
}  // namespace orvane::agentjob
