#include "agent/agentjob/diagnostic_capture.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json.h"
#include "common/time_format.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;

// A job log that keeps its JSON lines, and a capturing logger in front of it.
struct CaptureFixture {
  std::vector<std::string> lines;
  std::mutex linesMu;
  std::shared_ptr<DiagnosticCollector> collector = std::make_shared<DiagnosticCollector>();
  log::StructuredLogger jobLog{[this](std::string_view line) -> Status {
                                 const std::lock_guard lock(linesMu);
                                 lines.emplace_back(line);
                                 return {};
                               },
                               {}, log::LoggerOptions{log::Level::info, {}}};
  log::StructuredLogger logger = capturingLogger(jobLog, collector);
};

TEST(DiagnosticCaptureTest, PassesEveryRecordOnAndCapturesWarningsAndErrors) {
  CaptureFixture f;
  f.logger.info("starting", {{"package", "p"}});
  f.logger.debug("below the job log's level");
  f.logger.warn("slow mirror", {{"host", "mirror.example"}});
  f.logger.error("install failed", {{"error", Error("npm exited")}});

  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_EQ(json::parse(f.lines[0]).value()["msg"], "starting");
  EXPECT_EQ(json::parse(f.lines[1]).value()["host"], "mirror.example");

  const auto events = f.collector->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, "WARN");
  EXPECT_EQ(events[0].message, "slow mirror");
  EXPECT_EQ(events[0].detail, "host=mirror.example");
  EXPECT_EQ(events[1].level, "ERROR");
  EXPECT_EQ(events[1].detail, "error=npm exited");
}

TEST(DiagnosticCaptureTest, KeepsTheNewestSixtyFourEvents) {
  CaptureFixture f;
  for (int i = 0; i < 65; ++i) f.logger.warn("warning " + std::to_string(i));
  const auto events = f.collector->snapshot();
  ASSERT_EQ(events.size(), 64u);
  EXPECT_EQ(events.front().message, "warning 1");
  EXPECT_EQ(events.back().message, "warning 64");
}

TEST(DiagnosticCaptureTest, TheLatestComponentAndOnlyTheListedAttributesCount) {
  CaptureFixture f;
  const auto jobLogger = f.logger.with({{"component", "agent-job"}, {"action", "install"}});
  jobLogger.warn("platform request failed", {{"component", "platform-client"}});
  jobLogger.with({{"methodId", "m1"}})
      .error("script failed", {{"scriptId", "s1"}, {"exitCode", 1}, {"error", "exit status 1"}});

  const auto events = f.collector->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].component, "platform-client");
  EXPECT_EQ(events[0].detail, "action=install");
  EXPECT_EQ(events[1].component, "agent-job");
  EXPECT_EQ(events[1].detail, "action=install methodId=m1 scriptId=s1 error=exit status 1");
  // The job log still gets every attribute, the derived ones included.
  const auto last = json::parse(f.lines.back()).value();
  EXPECT_EQ(last["component"], "agent-job");
  EXPECT_EQ(last["exitCode"], 1);
}

TEST(DiagnosticCaptureTest, RedactsWhatItCaptures) {
  CaptureFixture f;
  f.logger.warn("retrying with Token=abc");
  f.logger.warn("fetch failed", {{"error", "GET https://user:pw@registry.example/pkg: 503"},
                                 {"component", std::string(200, 'c')}});
  const auto events = f.collector->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "[redacted]");
  EXPECT_EQ(events[1].detail, "error=GET https://***@registry.example/pkg: 503");
  EXPECT_EQ(events[1].component, std::string(128, 'c') + "...");
}

TEST(DiagnosticCaptureTest, StampsEventsWithTheRecordTimeAndNamesOddLevels) {
  std::vector<std::string> lines;
  auto collector = std::make_shared<DiagnosticCollector>();
  const auto when = std::chrono::system_clock::time_point(1700000000123456789ns);
  const log::StructuredLogger jobLog([&](std::string_view line) -> Status {
    lines.emplace_back(line);
    return {};
  });
  const log::StructuredLogger logger(std::make_shared<CaptureHandler>(jobLog.asHandler(), collector),
                                     [&] { return when; });
  logger.write(static_cast<log::Level>(6), "between", {});
  logger.write(static_cast<log::Level>(12), "above", {});

  const auto events = collector->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].time, timefmt::formatRFC3339NanoLocal(when));
  EXPECT_EQ(events[0].level, "WARN+2");
  EXPECT_EQ(events[1].level, "ERROR+4");
}

TEST(DiagnosticCaptureTest, ThreadsShareOneCollectorWithoutTornEvents) {
  CaptureFixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const auto logger = f.logger.with({{"component", "worker-" + std::to_string(t)}});
      for (int i = 0; i < 200; ++i) logger.warn("w", {{"status", std::to_string(t)}});
    });
  }
  for (auto& thread : threads) thread.join();
  const auto events = f.collector->snapshot();
  ASSERT_EQ(events.size(), 64u);
  for (const auto& event : events) EXPECT_EQ("worker-" + event.detail.substr(7), event.component);
  EXPECT_EQ(f.lines.size(), 1600u);
}

}  // namespace
}  // namespace orvane::agentjob
