#include "common/structured_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace orvane::log {
namespace {

using namespace std::chrono_literals;

// 2026-03-09T10:04:05.1234Z, shown in a zone 5:30 ahead of UTC.
std::chrono::system_clock::time_point fixedTime() {
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + 10h + 4min + 5s + 123400us;
}

class StructuredLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "<+0530>-5:30", 1);
    ::tzset();
  }

  StructuredLogger logger(std::vector<Attr> fixed = {}, Level minLevel = Level::debug) {
    return StructuredLogger(
        [this](std::string_view record) -> Status {
          records_.emplace_back(record);
          return {};
        },
        std::move(fixed), {minLevel, fixedTime});
  }

  std::vector<std::string> records_;
};

TEST_F(StructuredLogTest, RecordLayoutAndOrder) {
  const StructuredLogger log = logger({{"pid", 42}});
  log.info("task started", {{"agent", "codex"}, {"operation", "install"}});
  log.error("agent job failed", {{"error", Error("exit <1> & more")}, {"done", false}, {"ratio", 0.5}});
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0],
            R"({"time":"2026-03-09T15:34:05.1234+05:30","level":"INFO","msg":"task started","pid":42,)"
            R"("agent":"codex","operation":"install"})"
            "\n");
  EXPECT_EQ(records_[1],
            R"({"time":"2026-03-09T15:34:05.1234+05:30","level":"ERROR","msg":"agent job failed","pid":42,)"
            R"("error":"exit \u003c1\u003e \u0026 more","done":false,"ratio":0.5})"
            "\n");
}

TEST_F(StructuredLogTest, WithAddsFixedAttributesAndKeepsDuplicates) {
  const StructuredLogger base = logger({{"traceId", ""}});
  const StructuredLogger job = base.with({{"agent", "claude-code"}, {"operation", "upgrade"}});
  job.with({{"component", "agent-job"}}).warn("step", {{"agent", "again"}});
  base.debug("plain");
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0].substr(records_[0].find("\"level\"")),
            R"("level":"WARN","msg":"step","traceId":"","agent":"claude-code","operation":"upgrade",)"
            R"("component":"agent-job","agent":"again"})"
            "\n");
  EXPECT_EQ(records_[1].substr(records_[1].find("\"level\"")), R"("level":"DEBUG","msg":"plain","traceId":""})" "\n");
}

TEST_F(StructuredLogTest, LevelThresholdAndDiscard) {
  const StructuredLogger log = logger({}, Level::info);
  log.debug("dropped");
  log.info("kept");
  EXPECT_EQ(records_.size(), 1u);
  EXPECT_FALSE(log.enabled(Level::debug));

  const StructuredLogger none = StructuredLogger::discard();
  EXPECT_FALSE(none.enabled(Level::error));
  none.with({{"a", 1}}).error("nothing");
}

TEST_F(StructuredLogTest, FailingSinkDropsTheRecord) {
  int calls = 0;
  const StructuredLogger log(
      [&](std::string_view) -> Status {
        ++calls;
        return fail("disk full");
      },
      {}, {Level::debug, fixedTime});
  log.info("one");
  log.info("two");
  EXPECT_EQ(calls, 2);
}

TEST_F(StructuredLogTest, ProcessLoggerWritesTextRecords) {
  std::vector<std::string> text;
  setWriter([&](std::string_view record) { text.emplace_back(record); });
  const StructuredLogger log = StructuredLogger::processLogger().with({{"component", "platform-client"}});
  log.debug("below the process level");
  log.info("request sent", {{"path", "/v1/catalog"}});
  setOutput(STDERR_FILENO);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_TRUE(text[0].ends_with(" INFO request sent component=platform-client path=/v1/catalog\n")) << text[0];
}

}  // namespace
}  // namespace orvane::log
