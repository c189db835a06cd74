// The daemon program's shared API router: it starts with the daemon, serves
// the lists that agent_proxy_ensure gives it on the agents' paths, and an
// install clears the agent's routing before anything is installed.

#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/fake_provider.h"
#include "support/lifecycle_agent.h"
#include "support/router_client.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::taskdaemon {
namespace {

using apiproxy::testing::call;
using orvane::testing::FakeProvider;
using orvane::testing::TempDir;
using orvane::testing::TestDaemon;

constexpr const char* kResponsesBody = R"({"model":"m","input":"hi"})";
const std::map<std::string, std::string> kAgentKey = {{"Authorization", "Bearer ffuebf-ksxon"}};

json::Value ownList(const std::string& baseUrl) {
  return {{"providers",
           {{{"id", "own"}, {"name", "own"}, {"baseUrl", baseUrl}, {"apiKey", "sk-own"}, {"model", "m"},
             {"models", {"m"}}, {"enabled", true}}}}};
}

class APIRouterDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent.publishOn(platform);
    ASSERT_TRUE(daemon.start());
  }

  json::Value proxy(const std::string& action, const std::string& agent, json::Value list = nullptr) {
    json::Value request{{"action", action}, {"agentId", agent}};
    if (!list.is_null()) request["proxy"] = std::move(list);
    return daemon.ask(std::move(request));
  }

  TempDir dir;
  // The install runs codex's published bash scripts from this platform.
  orvane::testing::FakePlatform platform;
  orvane::testing::LifecycleAgent agent{"codex", dir / "install"};
  TestDaemon daemon{ORVANE_AGENT_BIN, dir};
};

TEST_F(APIRouterDaemonTest, RoutesAgentsThroughTheirPathsUntilStoppedOrCleared) {
  FakeProvider upstream;
  const json::Value ensured = proxy("agent_proxy_ensure", "codex", ownList(upstream.baseURL()));
  ASSERT_TRUE(ensured.value("ok", false)) << ensured.dump();
  const std::string address = ensured["value"].value("address", "");
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  EXPECT_EQ(ensured["value"], (json::Value{{"address", address}, {"running", true}, {"token", ""}}));

  const json::Value status = proxy("agent_proxy_status", "codex");
  EXPECT_EQ(status["value"].value("address", ""), address + "/agents/codex");
  const auto reply = call(address + "/agents/codex/v1/responses", "POST", kResponsesBody, kAgentKey);
  EXPECT_EQ(reply.status, 200) << reply.body << reply.error;
  ASSERT_EQ(upstream.requestCount(), 1u);
  EXPECT_EQ(upstream.requests()[0].path, "/v1/responses");
  EXPECT_EQ(upstream.requests()[0].header("Authorization"), "Bearer sk-own");

  ASSERT_TRUE(proxy("agent_proxy_stop", "codex").value("ok", false));
  EXPECT_EQ(proxy("agent_proxy_status", "codex")["value"], (json::Value{{"address", ""}, {"running", false}}));
  EXPECT_EQ(call(address + "/agents/codex/v1/responses", "POST", kResponsesBody, kAgentKey).status, 503);

  ASSERT_TRUE(proxy("agent_proxy_reload", "codex", ownList(upstream.baseURL())).value("ok", false));
  ASSERT_TRUE(daemon.ask({{"action", "agent_proxy_clear_all"}}).value("ok", false));
  EXPECT_EQ(proxy("agent_proxy_status", "codex")["value"].value("running", true), false);
  EXPECT_EQ(call(address + "/agents/codex/v1/responses", "POST", kResponsesBody, kAgentKey).status, 503);
  EXPECT_EQ(upstream.requestCount(), 1u);
}

TEST_F(APIRouterDaemonTest, AnInstallClearsTheAgentsRouteAndLeavesTheResetMarker) {
  FakeProvider upstream;
  // The marker counts for a signed-in account.
  const json::Value session{{"accountId", "acc-1"}, {"accessToken", "platform-token"}};
  ASSERT_TRUE(daemon
                  .ask({{"action", "state_put"},
                        {"key", "account_auth_session"},
                        {"value", {{"key", "account_auth_session"}, {"value", session}}}})
                  .value("ok", false));
  const json::Value ensured = proxy("agent_proxy_ensure", "codex", ownList(upstream.baseURL()));
  ASSERT_TRUE(ensured.value("ok", false)) << ensured.dump();
  const std::string chatUrl = ensured["value"].value("address", "") + "/agents/codex/v1/responses";

  const json::Value submitted = daemon.ask(
      {{"action", "submit"},
       {"job", {{"apiUrl", platform.baseURL()}, {"agentId", "codex"}, {"operation", "install"}}}});
  ASSERT_TRUE(submitted.value("ok", false)) << submitted.dump();
  const std::string id = submitted["task"].value("taskId", "");
  std::string taskStatus;
  EXPECT_TRUE(orvane::testing::waitUntil([&] {
    taskStatus = daemon.ask({{"action", "status"}, {"taskId", id}})["task"].value("status", "");
    return taskStatus == "completed" || taskStatus == "failed";
  }));
  EXPECT_EQ(taskStatus, "completed");

  EXPECT_EQ(proxy("agent_proxy_status", "codex")["value"].value("running", true), false);
  EXPECT_EQ(call(chatUrl, "POST", kResponsesBody, kAgentKey).status, 503);
  // The marker keeps own providers out until a configuration is applied.
  EXPECT_EQ(proxy("agent_proxy_ensure", "codex", ownList(upstream.baseURL())).value("error", ""),
            "请先为此 Agent 应用 API 配置");
  EXPECT_TRUE(proxy("agent_proxy_ensure", "codex", json::Value{{"providers", json::Value::array()}}).value("ok", false));
}

}  // namespace
}  // namespace orvane::taskdaemon
