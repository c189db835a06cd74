// The daemon's shared API router inside one daemon: the agent proxy actions
// with real requests through an agent path to a fake provider, the road of
// an account's active plans, and the reset of an agent's routing before an
// install.

#include "shared_routing_fixture.h"

namespace orvane::taskdaemon {
namespace {

using namespace routing_fixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apiproxy::testing::call;
using orvane::testing::FakeProvider;

TEST_F(SharedRoutingTest, EnsureStatusStopAndClearDecideWhatTheRouterServes) {
  FakeProvider codexUpstream, geminiUpstream;
  open();
  const std::string address = routerAddress();
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:"));
  EXPECT_NE(address, "http://127.0.0.1:0");
  EXPECT_EQ(chat("codex").status, 503);  // nothing applied yet

  Response reply = ensure("codex", proxyValue({codexUpstream.baseURL()}, 45000));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(json::marshal(*reply.value), R"({"address":")" + address + R"(","running":true,"token":""})");
  ASSERT_TRUE(ensure("gemini cli", proxyValue({geminiUpstream.baseURL()})).ok);
  EXPECT_EQ(json::marshal(status("gemini cli")),
            R"({"address":")" + address + R"(/agents/gemini%20cli","running":true,"token":""})");

  // Each agent path reaches its own provider; the agent key is required.
  EXPECT_EQ(chat("codex").status, 200);
  ASSERT_EQ(codexUpstream.requestCount(), 1u);
  EXPECT_EQ(geminiUpstream.requestCount(), 0u);
  EXPECT_EQ(call(address + "/agents/codex/v1/responses", "POST", kResponsesBody).status, 401);
  const auto config = routing->withRoutes([](routingplan::RouteTable& t) { return t.apiRouter->config; });
  EXPECT_EQ(config.listenAddress, address.substr(std::string("http://").size()));
  EXPECT_EQ(config.authToken, "");
  EXPECT_TRUE(config.requireAgentPath);
  EXPECT_EQ(config.requestTimeoutMs, 0);  // the last ensure's value holds for all
  EXPECT_EQ(config.providers.size(), 2u);

  ASSERT_TRUE(ask({{"action", "agent_proxy_stop"}, {"agentId", "codex"}}).ok);
  EXPECT_EQ(json::marshal(status("codex")), R"({"address":"","running":false})");
  EXPECT_EQ(chat("codex").status, 503);
  EXPECT_EQ(status("gemini cli").value("running", false), true);

  ASSERT_TRUE(ask({{"action", "agent_proxy_clear_all"}}).ok);
  EXPECT_EQ(status("gemini cli").value("running", true), false);
  EXPECT_EQ(chat("gemini%20cli").status, 503);
  EXPECT_EQ(routerAddress(), address);  // the router keeps running

  // An empty list is accepted and serves nothing.
  ASSERT_TRUE(ensure("codex", proxyValue({})).ok);
  EXPECT_EQ(status("codex").value("running", true), false);
}

TEST_F(SharedRoutingTest, BadEnsuresAreRefusedAndAFailedReloadKeepsTheEarlierList) {
  FakeProvider upstream;
  open();
  ASSERT_TRUE(ensure("codex", proxyValue({upstream.baseURL()})).ok);
  json::Value invalidProvider = proxyValue({upstream.baseURL()});
  invalidProvider["providers"][0]["baseUrl"] = "ftp://upstream.test";  // the router refuses it
  const struct {
    std::string agent;
    json::Value proxy;
    std::string error;
  } cases[] = {
      {"   ", proxyValue({upstream.baseURL()}), "agent id is required"},
      {"", json::Value(), "agent id is required"},
      {"codex", json::Value(), "invalid API router configuration"},
      {"codex", json::Value{{"providers", 5}}, "invalid API router configuration"},
      {"codex", json::Value("text"), "invalid API router configuration"},
  };
  for (const auto& tc : cases) {
    const Response reply = ensure(tc.agent, tc.proxy);
    EXPECT_FALSE(reply.ok) << tc.agent;
    EXPECT_EQ(reply.error, tc.error) << tc.agent;
  }
  const Response reload = ask({{"action", "agent_proxy_reload"}, {"agentId", "codex"}, {"proxy", invalidProvider}});
  EXPECT_FALSE(reload.ok);
  EXPECT_EQ(chat("codex").status, 200);
  EXPECT_EQ(status("codex").value("running", false), true);
}

TEST_F(SharedRoutingTest, AnAccountsActivePlanDecidesOverTheAgentsOwnList) {
  FakeProvider platformUpstream, ownUpstream;
  routingplan::Plan direct = routedPlan("claude-code", "https://direct.example.com");
  direct.connectionMode = "direct";
  seedAccount({routedPlan("codex", platformUpstream.baseURL()), direct},
              {{"codex", "gpt"}, {"claude-code", "gpt"}});
  open();

  // Direct: nothing changes in the router.
  Response reply = ensure("claude-code", proxyValue({ownUpstream.baseURL()}));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(json::marshal(*reply.value), R"({"address":"","connectionMode":"direct","running":false,"token":""})");
  EXPECT_EQ(status("claude-code").value("running", true), false);

  // Routed: the plan's providers, whatever the value carries.
  reply = ensure("codex", proxyValue({ownUpstream.baseURL()}));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value->value("address", ""), routerAddress());
  EXPECT_EQ(chat("codex").status, 200);
  EXPECT_EQ(platformUpstream.requestCount(), 1u);
  EXPECT_EQ(ownUpstream.requestCount(), 0u);
  EXPECT_EQ(platformUpstream.requests().back().header("Authorization"), "Bearer sk-platform");

  // An agent without an active plan still uses its own list.
  ASSERT_TRUE(ensure("gemini", proxyValue({ownUpstream.baseURL()})).ok);
  EXPECT_EQ(status("gemini").value("running", false), true);
}

TEST_F(SharedRoutingTest, AnInstallClearsTheAgentsRoutingAndLeavesTheMarker) {
  FakeProvider upstream;
  seedAccount({routedPlan("codex", upstream.baseURL())}, {{"codex", "gpt"}});
  open();
  ASSERT_TRUE(ensure("codex", proxyValue({})).ok);
  ASSERT_TRUE(ensure("gemini", proxyValue({upstream.baseURL()})).ok);
  routing->withRoutes([](routingplan::RouteTable& t) {
    t.routeVerified["custom:1"] = {"acc", "codex", {}, routingplan::Clock::now()};
    t.routeVerified["custom:2"] = {"acc", "gemini", {}, routingplan::Clock::now()};
  });
  ASSERT_EQ(chat("codex").status, 200);

  EXPECT_EQ(install("codex").status, "completed");
  EXPECT_EQ(chat("codex").status, 503);
  EXPECT_EQ(status("codex").value("running", true), false);
  EXPECT_EQ(status("gemini").value("running", false), true);
  routing->withRoutes([](routingplan::RouteTable& t) {
    EXPECT_EQ(t.routeVerified.count("custom:1"), 0u);
    EXPECT_EQ(t.routeVerified.count("custom:2"), 1u);
    EXPECT_EQ(t.routeAPIReset["codex"], 1u);
  });
  localstore::testing::RawDb db(stateDir / "state.db");
  EXPECT_EQ(db.scalar("SELECT value FROM daemon_kv WHERE key = 'agent-api-reset:codex'"), "true");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM route_profiles WHERE agent_id = 'codex'"), "0");

  // Own providers wait for an applied configuration; an empty list does not.
  EXPECT_EQ(ensure("codex", proxyValue({upstream.baseURL()})).error, "请先为此 Agent 应用 API 配置");
  EXPECT_TRUE(ensure("codex", proxyValue({})).ok);
}

TEST_F(SharedRoutingTest, AFailedDatabaseResetPutsTheProvidersBack) {
  FakeProvider upstream;
  open();
  ASSERT_TRUE(ensure("codex", proxyValue({upstream.baseURL()})).ok);
  localstore::testing::RawDb db(stateDir / "state.db");
  db.exec(
      "CREATE TRIGGER refuse_reset BEFORE INSERT ON daemon_kv WHEN NEW.key LIKE 'agent-api-reset:%' "
      "BEGIN SELECT RAISE(ABORT, 'reset refused'); END");

  const Status reset = routing->resetAgentAPI(Context::background(), "codex");
  ASSERT_FALSE(reset);
  EXPECT_NE(reset.error().message().find("reset refused"), std::string::npos) << reset.error().message();
  EXPECT_EQ(chat("codex").status, 200);
  EXPECT_EQ(status("codex").value("running", false), true);

  const Context ended = Context::withCancel(Context::background());
  ended.cancel();
  EXPECT_FALSE(routing->resetAgentAPI(ended, "codex"));
  EXPECT_EQ(routing->resetAgentAPI(Context::background(), " \t").error().message(), "agent is required");
}

TEST_F(SharedRoutingTest, APendingConfigurationRefusesInstallsForFifteenMinutes) {
  open();
  routing->withRoutes([](routingplan::RouteTable& t) {
    auto pending = std::make_shared<routingplan::RoutePending>();
    pending->account = "another-account";
    pending->plan.agentId = "codex";
    pending->created = base;
    t.routePending["token"] = pending;
  });
  const auto submit = [this](const std::string& agent) {
    return ask({{"action", "submit"}, {"job", {{"apiUrl", "https://p.test"}, {"agentId", agent}, {"operation", "install"}}}});
  };
  *offset = 14;
  EXPECT_EQ(submit("codex").error, "此 Agent 正在应用配置，请完成后重试安装");
  EXPECT_EQ(routing->resetAgentAPI(Context::background(), "codex").error().message(),
            "此 Agent 正在应用配置，请完成后重试安装");
  EXPECT_EQ(install("gemini").status, "completed");
  *offset = 16;
  EXPECT_EQ(install("codex").status, "completed");
  EXPECT_TRUE(routing->withRoutes([](routingplan::RouteTable& t) { return t.routePending.empty(); }));
}

}  // namespace
}  // namespace orvane::taskdaemon
