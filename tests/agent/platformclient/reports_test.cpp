#include <gtest/gtest.h>

#include "agent/platformclient/client.h"
#include "common/time_format.h"
#include "support/fake_platform.h"

namespace orvane::platformclient {
namespace {

using testing::FakePlatform;
using testing::jsonReply;
using testing::RecordedRequest;

class ReportsTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  std::unique_ptr<Client> client = Client::create(platform.baseURL()).value();
  const Context ctx = Context::background();

  void SetUp() override { client->setBearerToken("tok"); }
  void answer(std::string path, std::string body) {
    platform.route("POST", std::move(path), [body](const RecordedRequest&) { return jsonReply(200, body); });
  }
  RecordedRequest last() const { return platform.requests().back(); }
};

TEST_F(ReportsTest, RecoveryPlanStartAndSubmit) {
  answer("/v1/agent-actions/ai/start", R"({"runId":"run-1","turn":1,"maxTurns":3,"result":{"steps":[]}})");
  DiagnosticEvent event{"2026-01-02T03:04:05Z", "ERROR", "", "install failed", "exit 1"};
  auto started = client->startAIAction(ctx, "dev-1", "codex", "act-install", "install",
                                       json::Value{{"os", "linux"}}, {event});
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(started->runId, "run-1");
  EXPECT_EQ(started->maxTurns, 3);
  EXPECT_EQ(json::marshal(*started->result), R"({"steps":[]})");
  EXPECT_EQ(last().header("Authorization"), "Bearer tok");
  EXPECT_EQ(json::parse(last().body).value(),
            json::parse(R"({"deviceId":"dev-1","agentId":"codex","actionId":"act-install","operation":"install",
              "environment":{"os":"linux"},"failures":[{"time":"2026-01-02T03:04:05Z","level":"ERROR",
              "message":"install failed","detail":"exit 1"}]})")
                .value());

  for (const std::string incomplete : {R"({"runId":"   ","result":{}})", R"({"runId":"r"})", "{}"}) {
    answer("/v1/agent-actions/ai/start", incomplete);
    auto refused = client->startAIAction(ctx, "d", "a", "x", "install", json::Value::object(), {});
    EXPECT_EQ(refused ? "" : refused.error().message(), "platform API returned an incomplete AI action plan")
        << incomplete;
  }
  EXPECT_EQ(json::parse(last().body)->at("failures"), nullptr);

  answer("/v1/agent-actions/ai/run%2F1/result", R"({"turn":2,"result":{"done":true}})");
  auto submitted = client->submitAIActionResult(ctx, "run/1", 1, json::Value{{"ok", false}}, json::Value{{"exit", 1}});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  EXPECT_EQ(last().path, "/v1/agent-actions/ai/run%2F1/result");
  EXPECT_EQ(submitted->runId, "run/1");
  EXPECT_EQ(submitted->turn, 2);
  EXPECT_EQ(json::parse(last().body).value(),
            json::parse(R"({"turn":1,"result":{"ok":false},"execution":{"exit":1}})").value());
}

TEST_F(ReportsTest, AgentState) {
  answer("/v1/account/agents/state", "{}");
  AgentStateReport report;
  report.deviceId = "dev-1";
  report.agentId = "codex";
  report.platform = "linux-x64";
  report.status = "installed";
  report.event = AgentStateEvent{.eventId = "e1",
                                 .operation = "install",
                                 .fromVersion = "",
                                 .toVersion = "1.0.0",
                                 .status = "succeeded",
                                 .errorMessage = "",
                                 .occurredAt = timefmt::parseRFC3339("2026-01-02T03:04:05.5Z").value()};
  ASSERT_TRUE(client->recordAgentState(ctx, report).has_value());
  EXPECT_EQ(last().body,
            R"({"deviceId":"dev-1","agentId":"codex","platform":"linux-x64","status":"installed",)"
            R"("event":{"eventId":"e1","operation":"install","toVersion":"1.0.0","status":"succeeded",)"
            R"("occurredAt":"2026-01-02T03:04:05.5Z"}})");

  report.deviceId = "   ";
  const std::size_t sent = platform.requests().size();
  EXPECT_EQ(client->recordAgentState(ctx, report).error().message(), "agent state requires deviceId and agentId");
  EXPECT_EQ(platform.requests().size(), sent);
}

TEST_F(ReportsTest, DeviceRegistration) {
  answer("/v1/devices/register", R"({"deviceId":"  srv-7 "})");
  auto resolved = client->registerDeviceResolved(ctx, "dev-1", "linux-x64", "amd64",
                                                 std::vector<std::string>{"h1", "h2"});
  EXPECT_EQ(resolved.value_or("?"), "srv-7");
  EXPECT_EQ(last().body, R"({"deviceId":"dev-1","platform":"linux-x64","architecture":"amd64","fingerprintHashes":["h1","h2"]})");

  answer("/v1/devices/register", "{}");
  resolved = client->registerDeviceResolved(ctx, " dev-1 ", "linux-x64", "amd64", std::nullopt);
  EXPECT_EQ(resolved.value_or("?"), "dev-1");
  EXPECT_EQ(last().body, R"({"deviceId":" dev-1 ","platform":"linux-x64","architecture":"amd64","fingerprintHashes":null})");
}

TEST_F(ReportsTest, ClientDiagnosticSendsEveryMember) {
  answer("/v1/diagnostics/events", "");
  ClientDiagnostic diagnostic{.deviceId = "dev-1",
                              .agentId = "codex",
                              .sessionId = "",
                              .operation = "agent-uninstall",
                              .errorClass = "script",
                              .errorStage = "uninstall",
                              .errorMessage = "exit 2",
                              .detail = "",
                              .traceId = "t1"};
  ASSERT_TRUE(client->recordClientDiagnostic(ctx, diagnostic).has_value());
  EXPECT_EQ(last().body,
            R"({"deviceId":"dev-1","agentId":"codex","sessionId":"","operation":"agent-uninstall",)"
            R"("errorClass":"script","errorStage":"uninstall","errorMessage":"exit 2","detail":"","traceId":"t1"})");
  platform.route("POST", "/v1/diagnostics/events",
                 [](const RecordedRequest&) { return testing::errorReply(429, "slow_down", "later"); });
  auto refused = client->recordClientDiagnostic(ctx, diagnostic);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().as<APIError>(), nullptr);
  EXPECT_EQ(refused.error().as<APIError>()->code, "slow_down");
}

}  // namespace
}  // namespace orvane::platformclient
