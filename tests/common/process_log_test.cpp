#include "common/process_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvane::log {
namespace {

// Captures the records and restores standard error afterwards.
class ProcessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setWriter([this](std::string_view record) { records_.emplace_back(record); });
  }
  void TearDown() override {
    setLevel(Level::info);
    setOutput(STDERR_FILENO);
  }
  std::vector<std::string> records_;
};

// "2006/01/02 15:04:05 " is the stamp; the rest is the record proper.
std::string withoutStamp(const std::string& record) {
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_match(record.substr(0, 20), stamp)) << record;
  return record.substr(20);
}

TEST_F(ProcessLogTest, RecordLayout) {
  info("daemon started", {{"endpoint", R"(\\.\pipe\Orvane)"}, {"pid", 42}});
  warn("task failed", {{"error", Error("open task log: permission denied")}});
  error("no attributes");
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_EQ(withoutStamp(records_[0]), "INFO daemon started endpoint=\\\\.\\pipe\\Orvane pid=42\n");
  EXPECT_EQ(withoutStamp(records_[1]), "WARN task failed error=\"open task log: permission denied\"\n");
  EXPECT_EQ(withoutStamp(records_[2]), "ERROR no attributes\n");
}

TEST_F(ProcessLogTest, ValuesQuotedLikeSlogText) {
  const struct {
    Value value;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"tab\there", R"("tab\there")"},
      {"line\n", R"("line\n")"},
      {"héllo", "héllo"},
      {"no\u00a0break", R"("no\u00a0break")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"bad\xff", R"("bad\xff")"},
      {"del\x7f", R"("del\x7f")"},
      {true, "true"},
      {-7, "-7"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {1.5, "1.5"},
      {1e21, "1e+21"},
      {Error("boom"), "boom"},
      {Error("context canceled"), R"("context canceled")"},
  };
  for (const auto& c : cases) {
    std::string out;
    const Attr attr{"k", c.value};
    appendTextAttrs(out, std::span(&attr, 1));
    EXPECT_EQ(out, " k=" + c.text);
  }
  std::string key;
  const Attr spaced{"a key", 1};
  appendTextAttrs(key, std::span(&spaced, 1));
  EXPECT_EQ(key, R"( "a key"=1)");
}

TEST_F(ProcessLogTest, DebugOnlyWhenEnabled) {
  debug("hidden");
  EXPECT_TRUE(records_.empty());
  setLevel(Level::debug);
  debug("shown");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(withoutStamp(records_[0]), "DEBUG shown\n");
}

TEST_F(ProcessLogTest, ThreadsNeverInterleaveRecords) {
  testing::TempDir dir;
  const std::string path = (dir / "log").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  setOutput(fd);
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) info("record", {{"thread", t}, {"payload", payload}});
    });
  }
  for (auto& thread : threads) thread.join();
  setOutput(STDERR_FILENO);
  ::close(fd);

  std::istringstream lines(testing::readFile(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::string rest = withoutStamp(line);
    ASSERT_EQ(rest.size(), std::string("INFO record thread=0 payload=").size() + payload.size()) << rest.substr(0, 80);
    ASSERT_TRUE(rest.starts_with("INFO record thread=") && rest.ends_with(" payload=" + payload)) << rest.substr(0, 80);
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace orvane::log
