#include "agent/apiproxy/health.h"

#include <gtest/gtest.h>

#include "support/router_client.h"

namespace orvane::apiproxy {
namespace {

using namespace std::chrono_literals;

class HealthTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  HealthTable table{clock.fn()};
  const std::string key = healthKey("p", "m", "openai-chat");

  void run(const std::string& events) {
    for (const char e : events) {
      if (e == 'f') table.failure(key);
      if (e == 's') table.success(key);
      clock.advance(1s);
    }
  }
};

TEST_F(HealthTest, CoolsDownAsTheTableSays) {
  struct Case {
    std::string events;
    bool cooled;
  };
  const std::vector<Case> cases = {
      {"ffff", false}, {"fffff", true}, {"ffffsf", true}, {"ssfff", true}, {"ssff", false}, {"ffffs", false},
  };
  for (const auto& tc : cases) {
    table.probeSuccess(key);
    run(tc.events);
    EXPECT_EQ(!table.eligible(key), tc.cooled) << tc.events;
  }
}

TEST_F(HealthTest, FourFailuresThenSuccessResetTheCounter) {
  run("ffffs");
  EXPECT_EQ(table.record(key)->consecutiveFailures, 0);
  EXPECT_TRUE(table.eligible(key));
}

TEST_F(HealthTest, OldFailuresLeaveTheWindow) {
  run("ssff");
  clock.advance(11min);
  run("f");  // events: one failure in the window
  EXPECT_TRUE(table.eligible(key));
  EXPECT_EQ(table.record(key)->events.size(), 1u);
}

TEST_F(HealthTest, OldEventsLeaveTheWindowEvenAfterTheClockSteppedBack) {
  clock.advance(10min);
  table.success(key);
  clock.advance(-10min);
  table.failure(key);  // older than the success before it
  clock.advance(10min + 1s);
  table.success(key);
  const auto events = table.record(key)->events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].failure);
  EXPECT_FALSE(events[1].failure);
}

TEST_F(HealthTest, ProbesFallDueAfterGrowingBackoffs) {
  run("fffff");
  EXPECT_FALSE(table.needsProbe(key));
  std::vector<std::chrono::minutes> seen;
  for (int i = 0; i < 6; ++i) {
    const auto record = table.record(key);
    seen.push_back(std::chrono::duration_cast<std::chrono::minutes>(record->backoff));
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(record->retryAt - table.now()) - 1ms);
    EXPECT_FALSE(table.needsProbe(key));
    clock.advance(1ms);
    EXPECT_TRUE(table.needsProbe(key));
    EXPECT_FALSE(table.eligible(key)) << "still skipped until a probe succeeds";
    table.probeFailure(key);
  }
  EXPECT_EQ(seen, (std::vector<std::chrono::minutes>{5min, 10min, 20min, 40min, 60min, 60min}));
  table.probeSuccess(key);
  EXPECT_TRUE(table.eligible(key));
  run("f");
  EXPECT_TRUE(table.eligible(key)) << "a successful probe clears the history";
}

TEST_F(HealthTest, SuccessWhileCoolingClearsAtOnce) {
  run("fffff");
  table.success(key);
  EXPECT_TRUE(table.eligible(key));
  EXPECT_EQ(table.record(key)->backoff, 0ns);
}

TEST(ProbeTest, BuildsTheProbeOfEachProtocol) {
  struct Case {
    std::string protocol;
    std::string url;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"anthropic-messages", "http://h/v1/messages",
       R"({"max_tokens":1,"messages":[{"content":"Hi","role":"user"}],"model":"m/x","stream":false})"},
      {"gemini-generate-content", "http://h/v1beta/models/m%2Fx:generateContent?key=K",
       R"({"contents":[{"parts":[{"text":"Hi"}]}],"generationConfig":{"maxOutputTokens":1}})"},
      {"openai-responses", "http://h/v1/responses",
       R"({"input":"Hi","max_output_tokens":16,"model":"m/x","stream":false})"},
      {"", "http://h/v1/chat/completions",
       R"({"max_tokens":1,"messages":[{"content":"Hi","role":"user"}],"model":"m/x","stream":false})"},
  };
  for (const auto& tc : cases) {
    Provider p;
    p.baseUrl = "http://h/";
    p.apiKey = "K";
    p.models = {"m/x"};
    p.protocol = tc.protocol;
    auto probe = buildProbeRequest(p);
    ASSERT_TRUE(probe.has_value()) << tc.protocol;
    EXPECT_EQ(probe->request.method, "POST");
    EXPECT_EQ(probe->request.url(), tc.url) << tc.protocol;
    EXPECT_EQ(probe->body, tc.body) << tc.protocol;
    EXPECT_EQ(probe->timeout, 30s);
    EXPECT_EQ(probe->request.headers.get("Content-Type"), "application/json");
  }
}

TEST(ProbeTest, ProviderProbeSettings) {
  Provider p;
  p.baseUrl = "http://h/v1?a=1";
  p.apiKey = "K";
  p.model = "m";
  p.query = {{"b", "2"}};
  p.probe = ProbeConfig{" get ", " /v1/health ", R"({"model":"${model}","again":"${model}"})", {401}, 100};
  auto probe = buildProbeRequest(p);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->request.method, "GET");
  EXPECT_EQ(probe->request.url(), "http://h/v1/health?a=1&b=2");
  EXPECT_EQ(probe->body, R"({"model":"m","again":"m"})");
  EXPECT_EQ(probe->timeout, 30s);
  p.probe->timeoutMs = 250;
  EXPECT_EQ(buildProbeRequest(p)->timeout, 250ms);
  EXPECT_TRUE(probeStatusOK(p.probe, 401));
  EXPECT_FALSE(probeStatusOK(p.probe, 200));
  EXPECT_TRUE(probeStatusOK(std::nullopt, 204));
  p.baseUrl = "http:///nohost";
  EXPECT_EQ(buildProbeRequest(p).error().message(), "invalid provider URL");
}

TEST(ProbeTest, Period) {
  Config config;
  config.probeIntervalMs = 4999;
  EXPECT_EQ(probePeriod(config), 60s);
  config.probeIntervalMs = 5000;
  EXPECT_EQ(probePeriod(config), 5s);
}

TEST(ProbeTest, ModelAvailableForNeverTriedKeys) {
  auto runtime = Runtime::create(log::StructuredLogger::discard(), Config{});
  ASSERT_TRUE(runtime.has_value());
  EXPECT_TRUE((*runtime)->modelAvailable("p", "m", "openai-chat"));
}

}  // namespace
}  // namespace orvane::apiproxy
