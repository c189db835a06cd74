// Route configuration transactions through the daemon's request handler,
// with the real shared router on loopback and an upstream that stands in
// for the platform's channel: prepare, commit, finish, rollback, snapshot
// and ack_restart, their refusals and the 15-minute lifetime of a token.

#include <gtest/gtest.h>

#include <future>

#include "agent/localstore/routing_state.h"
#include "common/time_format.h"
#include "shared_routing_fixture.h"

namespace orvane::taskdaemon {
namespace {

using namespace routing_fixture;

constexpr const char* kApi = "https://platform.test";
constexpr const char* kGone = "配置事务已过期或账号已切换";

class RouteTransactionTest : public SharedRoutingTest {
 protected:
  // The signed-in account, no plans, and a cached catalog whose channel g1
  // (key "sk-platform") serves model m of the enabled category openai, cached
  // under the platform's older name "gpt" as received.
  void openWithCatalog(Runner runner = nullptr, bool enabled = true) {
    seedAccount({}, {});
    open(std::move(runner));
    const json::Value snapshot = {
        {"platformId", "p1"},
        {"url", upstream.baseURL()},
        {"groups", json::Value::array({{{"id", "g1"}, {"name", "G1"}, {"groupType", "gpt"}, {"key", "sk-platform"}}})},
        {"models", json::Value::array({{{"id", "m"}, {"modelType", "gpt"}, {"groupIds", {"g1"}}}})},
        {"modelTypes", json::Value::array({{{"key", "gpt"},
                                            {"displayName", "GPT"},
                                            {"enabled", enabled},
                                            {"models", json::Value::array({{{"id", "m"}, {"enabled", true}}})}}})}};
    routing->withRoutes([&](routingplan::RouteTable& t) {
      ASSERT_TRUE(localstore::putCatalogSnapshot(*t.store(), kApi, "acc", snapshot));
    });
  }

  // What the page sends: a plan that follows the category, carrying a key
  // of its own that must never be used.
  static routingplan::Plan requestPlan(const std::string& agent = "codex") {
    routingplan::Plan plan = routedPlan(agent, "https://elsewhere.test");
    plan.modelType = "openai";
    plan.candidates[0].apiKey = "sk-from-request";
    plan.script = "exit 0";
    plan.interpreter = "shell";
    plan.restartRequired = true;
    plan.configUpdateRequired = true;
    return plan;
  }

  Response act(const std::string& action, json::Value value) {
    return ask({{"action", action}, {"value", std::move(value)}});
  }
  Response prepare(const routingplan::Plan& plan) {
    return act("routing_prepare", {{"apiUrl", kApi}, {"plan", routingplan::toJson(plan)}});
  }
  Response withToken(const std::string& action, const std::string& token) {
    return act(action, {{"apiUrl", kApi}, {"token", token}});
  }
  // A prepared token, or a failed test.
  std::string prepared(const routingplan::Plan& plan = requestPlan()) {
    const Response reply = prepare(plan);
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value ? reply.value->value("token", "") : "";
  }
  json::Value snapshot() {
    const Response reply = act("routing_snapshot", {{"apiUrl", kApi}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value.value_or(json::Value());
  }
  routingplan::StoredRoutes stored(const std::string& account = "acc") {
    return routing->withRoutes([&](routingplan::RouteTable& t) { return *t.routePlansLocked(account); });
  }
  void signIn(const std::string& account) {
    ASSERT_TRUE(routing->putRoutingState("account_auth_session",
                                         R"({"accountId":")" + account + R"(","accessToken":"t"})"));
  }

  FakeProvider upstream;
};

TEST_F(RouteTransactionTest, PrepareThenCommitRoutesTheAgentThroughTheSharedRouter) {
  openWithCatalog();
  EXPECT_EQ(chat("codex").status, 503);

  const Response prepare = this->prepare(requestPlan());
  ASSERT_TRUE(prepare.ok) << prepare.error;
  const json::Value& reply = *prepare.value;
  const std::string token = reply.value("token", "");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(reply.at("parameters").value("baseUrl", ""), routerAddress() + "/agents/codex");
  const json::Value& plan = reply.at("plan");
  EXPECT_FALSE(plan.contains("script"));
  EXPECT_FALSE(plan.value("restartRequired", false));
  EXPECT_FALSE(plan.value("configUpdateRequired", false));
  EXPECT_EQ(plan.value("categoryName", ""), "OpenAI");
  EXPECT_EQ(plan.value("revision", "").size(), 32u);
  ASSERT_EQ(plan.at("candidates").size(), 1u);
  EXPECT_EQ(plan.at("candidates")[0].value("baseUrl", ""), upstream.baseURL());  // the catalog's, not the request's
  EXPECT_TRUE(plan.at("candidates")[0].value("hasKey", false));
  EXPECT_EQ(json::marshal(reply).find("sk-"), std::string::npos);
  EXPECT_EQ(chat("codex").status, 503) << "a prepared plan routes nothing yet";
  EXPECT_TRUE(stored().plans.empty());

  const Response commit = withToken("routing_commit", token);
  ASSERT_TRUE(commit.ok) << commit.error;
  EXPECT_TRUE(commit.value->value("restartRequired", false));
  EXPECT_TRUE(timefmt::parseRFC3339(commit.value->value("appliedAt", "")).has_value());
  EXPECT_FALSE(commit.value->contains("script"));

  EXPECT_EQ(chat("codex").status, 200);
  ASSERT_EQ(upstream.requestCount(), 1u);
  EXPECT_EQ(upstream.requests().back().header("Authorization"), "Bearer sk-platform");
  const auto routes = stored();
  ASSERT_EQ(routes.plans.size(), 1u);
  EXPECT_EQ(routes.plans[0].script, "exit 0");  // the store keeps the script
  EXPECT_EQ(routes.active, (routingplan::ActiveMap{{"codex", "openai"}}));

  EXPECT_EQ(withToken("routing_commit", token).error, "配置已提交");
  ASSERT_TRUE(withToken("routing_finish", token).ok);
  EXPECT_EQ(withToken("routing_commit", token).error, kGone);
  EXPECT_EQ(withToken("routing_finish", token).error, kGone);
  EXPECT_EQ(chat("codex").status, 200) << "finishing keeps the new plan";

  // The restart the commit asked for is acknowledged once.
  EXPECT_TRUE(snapshot().at("statuses").at("codex").value("restartRequired", false));
  ASSERT_TRUE(act("routing_ack_restart", {{"plan", {{"agentId", "codex"}}}}).ok);
  EXPECT_FALSE(stored().plans.at(0).restartRequired);
  EXPECT_FALSE(snapshot().at("statuses").at("codex").value("restartRequired", true));
  EXPECT_EQ(chat("codex").status, 200);
}

TEST_F(RouteTransactionTest, RollbackPutsTheAgentsEarlierRoutingBack) {
  openWithCatalog();
  const std::string first = prepared();
  ASSERT_TRUE(withToken("routing_commit", first).ok);
  EXPECT_EQ(chat("codex").status, 200);
  ASSERT_TRUE(withToken("routing_rollback", first).ok);
  EXPECT_EQ(chat("codex").status, 503) << "a first configuration rolled back leaves no route";
  EXPECT_TRUE(stored().plans.empty());
  EXPECT_TRUE(stored().active.empty());
  EXPECT_EQ(withToken("routing_rollback", first).error, kGone);

  // A committed plan stays when a later transaction is rolled back before
  // or after its commit.
  const std::string kept = prepared();
  ASSERT_TRUE(withToken("routing_commit", kept).ok);
  ASSERT_TRUE(withToken("routing_finish", kept).ok);
  const auto committed = stored();
  const std::string uncommitted = prepared();
  ASSERT_TRUE(withToken("routing_rollback", uncommitted).ok);
  EXPECT_EQ(stored().plans, committed.plans);
  const std::string second = prepared();
  ASSERT_TRUE(withToken("routing_commit", second).ok);
  ASSERT_TRUE(withToken("routing_rollback", second).ok);
  EXPECT_EQ(stored().plans.at(0).revision, committed.plans.at(0).revision);
  EXPECT_EQ(stored().active, committed.active);
  EXPECT_EQ(chat("codex").status, 200);
}

TEST_F(RouteTransactionTest, AfterAnAccountSwitchTheOldTokenOnlyRollsBackTheOldAccountsStore) {
  openWithCatalog();
  const std::string token = prepared();
  ASSERT_TRUE(withToken("routing_commit", token).ok);
  const std::string pendingAgain = prepared(requestPlan("gemini"));

  signIn("other");
  // The switch emptied the router; the new account's agent gets its own list.
  EXPECT_EQ(chat("codex").status, 503);
  ASSERT_TRUE(ensure("codex", proxyValue({upstream.baseURL()})).ok);
  EXPECT_EQ(withToken("routing_commit", pendingAgain).error, kGone);
  EXPECT_EQ(prepare(requestPlan()).error, "模型分类已停用或尚未同步") << "the other account has no catalog";

  ASSERT_TRUE(withToken("routing_rollback", token).ok);
  EXPECT_TRUE(stored("acc").plans.empty());
  EXPECT_TRUE(stored("acc").active.empty());
  EXPECT_TRUE(stored("other").plans.empty());
  EXPECT_EQ(chat("codex").status, 200) << "the router is left to the account signed in";
  ASSERT_TRUE(withToken("routing_finish", pendingAgain).ok);

  signIn("");
  EXPECT_EQ(act("routing_snapshot", {}).error, "请先登录 Orvane 账号");
  EXPECT_EQ(withToken("routing_rollback", "no-such-token").error, "请先登录 Orvane 账号");
}

TEST_F(RouteTransactionTest, APreparedTokenLivesFifteenMinutes) {
  openWithCatalog();
  const std::string token = prepared();
  *offset = 14;
  EXPECT_EQ(prepare(requestPlan()).error, "此 Agent 正在应用配置，请稍后重试");
  ASSERT_TRUE(prepare(requestPlan("gemini")).ok) << "another agent is free";
  *offset = 16;
  EXPECT_EQ(withToken("routing_commit", token).error, kGone);
  const std::string later = prepared();
  ASSERT_TRUE(withToken("routing_commit", later).ok);
  EXPECT_EQ(chat("codex").status, 200);
}

TEST_F(RouteTransactionTest, CommitRefusesWhatChangedSincePrepare) {
  openWithCatalog();
  const std::string token = prepared();
  // The catalog drops the channel: the plan's models moved.
  routing->withRoutes([&](routingplan::RouteTable& t) {
    ASSERT_TRUE(localstore::putCatalogSnapshot(
        *t.store(), kApi, "acc",
        {{"platformId", "p1"},
         {"url", upstream.baseURL()},
         {"groups", json::Value::array()},
         {"models", json::Value::array()},
         {"modelTypes", json::Value::array({{{"key", "gpt"}, {"displayName", "GPT"}, {"enabled", true}}})}}));
  });
  EXPECT_EQ(withToken("routing_commit", token).error, "配置期间模型目录发生变化，请重新应用");
  EXPECT_TRUE(stored().plans.empty());
  EXPECT_EQ(act("routing_commit", {{"token", token}}).error, "模型分类已停用，请重新选择") << "no catalog address";
  ASSERT_TRUE(withToken("routing_rollback", token).ok) << "the transaction stayed prepared";
}

TEST_F(RouteTransactionTest, PrepareRefusals) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  openWithCatalog([released](const Context&, const JobRequest&, const log::StructuredLogger&) {
    released.wait();
    return JobOutcome{json::Value{{"status", "installed"}}, std::nullopt};
  });

  routingplan::Candidate own;
  own.id = "custom:abc";
  own.source = "custom";
  struct Case {
    std::string name;
    std::function<void(routingplan::Plan&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown category", [](routingplan::Plan& p) { p.modelType = "claude"; }, "模型分类已停用或尚未同步"},
      {"own API in a routed plan", [&](routingplan::Plan& p) { p.candidates.push_back(own); },
       "智能路由只支持平台渠道，请切换到手动配置"},
      {"no script", [](routingplan::Plan& p) { p.script.clear(); }, "未获取到配置生成脚本"},
      {"another interpreter", [](routingplan::Plan& p) { p.interpreter = "cmd"; }, "未获取到配置生成脚本"},
      {"invalid plan", [](routingplan::Plan& p) { p.selectionMode = "random"; }, "渠道选择方式必须是自动跟随或自定义"},
      {"a manual pick the catalog does not serve",
       [](routingplan::Plan& p) {
         p.selectionMode = "manual";
         p.candidates[0].id = "platform:p1:gone";
         p.candidates[0].groupId = "gone";
       },
       "当前候选没有可用模型，请检查渠道或验证自己的 API"},
  };
  for (const Case& c : cases) {
    routingplan::Plan plan = requestPlan();
    c.change(plan);
    EXPECT_EQ(prepare(plan).error, c.error) << c.name;
  }
  EXPECT_TRUE(routing->withRoutes([](routingplan::RouteTable& t) { return t.routePending.empty(); }));
  EXPECT_EQ(act("routing_prepare", {{"token", 5}}).error, "json: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(routing->routingAction("routing_other", json::Value()).error().message(), "unknown routing action");

  const Response submitted =
      ask({{"action", "submit"}, {"job", {{"apiUrl", kApi}, {"agentId", "codex"}, {"operation", "upgrade"}}}});
  ASSERT_TRUE(submitted.ok) << submitted.error;
  EXPECT_EQ(prepare(requestPlan()).error, "此 Agent 正在安装、升级或卸载，请完成后再配置");
  release.set_value();
}

TEST_F(RouteTransactionTest, ADirectPlanTakesTheVerifiedOwnApiForAnHour) {
  openWithCatalog();
  FakeProvider own;
  routingplan::Candidate verified;
  verified.id = "custom:abc";
  verified.source = "custom";
  verified.name = "mine";
  verified.baseUrl = own.baseURL();
  verified.protocol = std::string(routingplan::protocolFor("codex"));
  verified.authMode = std::string(routingplan::authModeFor("codex"));
  verified.models = {"own-model"};
  verified.verifiedModel = "own-model";
  verified.remoteStatus = "ready";
  verified.apiKey = "sk-own";
  routing->withRoutes([&](routingplan::RouteTable& t) {
    t.routeVerified[verified.id] = {"acc", "codex", verified, base};
  });

  routingplan::Plan plan;
  plan.connectionMode = "direct";
  plan.agentId = "codex";
  plan.modelType = "direct";
  plan.directModelType = "openai";
  plan.mainModel = "own-model";
  plan.selectionMode = "manual";
  plan.script = "exit 0";
  plan.interpreter = "shell";
  routingplan::Candidate sent;
  sent.id = verified.id;
  sent.source = "custom";
  sent.baseUrl = "https://attacker.test";
  sent.apiKey = "sk-sent";
  plan.candidates = {sent};

  const std::string token = prepared(plan);
  const auto pending = routing->withRoutes([&](routingplan::RouteTable& t) { return t.routePending.at(token)->plan; });
  EXPECT_EQ(pending.candidates.at(0), verified);
  EXPECT_EQ(pending.categoryName, "OpenAI");
  ASSERT_TRUE(withToken("routing_finish", token).ok);

  *offset = 61;
  EXPECT_EQ(prepare(plan).error, "自有 API 尚未验证或验证已过期，请重新验证");
  EXPECT_TRUE(routing->withRoutes([](routingplan::RouteTable& t) { return t.routeVerified.empty(); }));
}

TEST_F(RouteTransactionTest, SnapshotShowsPlansCandidatesStatusesAndBackedOffModels) {
  openWithCatalog();
  const json::Value empty = snapshot();
  EXPECT_EQ(empty.at("plans"), json::Value::array());
  EXPECT_EQ(empty.at("active"), json::Value::object());
  EXPECT_EQ(empty.at("statuses"), json::Value::object());
  ASSERT_EQ(empty.at("available").at("openai").size(), 1u);
  const json::Value& offered = empty.at("available").at("openai")[0];
  EXPECT_EQ(offered.value("id", ""), "platform:p1:g1");
  EXPECT_EQ(offered.value("protocol", ""), "openai-chat");
  EXPECT_TRUE(offered.value("hasKey", false));
  EXPECT_EQ(empty.at("modelTypes").at(0).value("key", ""), "openai");
  EXPECT_TRUE(act("routing_snapshot", {{"apiUrl", "https://unknown.test"}}).value->at("modelTypes").is_null());

  ASSERT_TRUE(withToken("routing_commit", prepared()).ok);
  upstream.setDefault(orvane::testing::jsonAnswer(500, "down"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chat("codex").status, 500);

  const json::Value view = snapshot();
  EXPECT_EQ(view.at("active"), (json::Value{{"codex", "openai"}}));
  ASSERT_EQ(view.at("plans").size(), 1u);
  const json::Value& candidate = view.at("plans")[0].at("candidates")[0];
  EXPECT_EQ(candidate.at("unavailableModels"), json::Value::array({"m"}));
  EXPECT_TRUE(candidate.value("hasKey", false));
  const json::Value& status = view.at("statuses").at("codex");
  EXPECT_EQ(status.value("apiAlertStatus", ""), "unavailable");
  EXPECT_EQ(status.at("unavailableModels"), json::Value::array({"m"}));
  const std::string text = json::marshal(view);
  for (const char* hidden : {"\"apiKey\"", "\"secretRef\"", "\"script\"", "sk-platform"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
  // What the snapshot shows is not stored.
  EXPECT_TRUE(stored().plans.at(0).candidates.at(0).unavailableModels.empty());
}

}  // namespace
}  // namespace orvane::taskdaemon
