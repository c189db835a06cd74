#include <gtest/gtest.h>

#include "support/raw_db.h"
#include "agent/localstore/store.h"
#include "support/temp_dir.h"

namespace orvane::localstore {
namespace {

using testing::RawDb;
using testing::Rows;

json::Value routePlan(const std::string& agent) {
  return {{"agentId", agent},
          {"modelType", "chat"},
          {"candidates", json::Value::array({json::Value{{"id", agent + "-p"}, {"apiKey", "k-" + agent}}})}};
}

const char* const kConfigKey = "agent-api-config-cache:https://api.example:acc";

class ResetAgentAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_ / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDb>(dir_ / "state.db");
    for (const char* account : {"acc", "acc2"}) {
      ASSERT_TRUE(store_->replaceRoutes(account, {routePlan("codex"), routePlan("claude")},
                                        {{"codex", "chat"}, {"claude", "chat"}}));
    }
    ASSERT_TRUE(store_->putAPIReachability(
        R"({"codex":{"status":"reachable","providerResults":{"p":{"status":"reachable"}}},)"
        R"("claude":{"status":"reachable","providerResults":{"p":{"status":"reachable"}}}})"));
    ASSERT_TRUE(store_->putRaw("agent-api-route:codex", R"({"x":1})"));
    ASSERT_TRUE(store_->putRaw("agent-api-route:claude", R"({"x":2})"));
    ASSERT_TRUE(store_->putRaw(
        kConfigKey, R"({"zeta":1,"items":[{"agentId":"codex","n":1},{"AgentID":"codex"},)"
                    R"({"agentId":"claude","n":2},null,{"other":true}],)"
                    R"("pending":{"codex":{"a":1},"claude":{"b":2}},"pendingResults":{"codex":[1]},"alpha":"<"})"));
    ASSERT_TRUE(store_->putRaw("api_reachability", R"({"codex":{"status":"x"},"claude":{"status":"y"}})"));
    ASSERT_TRUE(store_->putRaw("agent-api-config-cache:untouched:acc", R"({"items":[{"agentId":"claude"}]})"));
    raw_->exec("UPDATE daemon_kv SET updated_at = '2000-01-01 00:00:00'");
  }

  std::string value(const std::string& key) { return store_->getRaw(key)->value_or("<absent>"); }
  std::string count(const std::string& table, const std::string& agent) {
    return raw_->scalar("SELECT COUNT(*) FROM " + table + " WHERE agent_id = '" + agent + "'");
  }

  orvane::testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDb> raw_;
};

TEST_F(ResetAgentAPITest, RemovesTheAgentEverywhereAndMarksTheReset) {
  ASSERT_TRUE(store_->resetAgentAPI("codex"));
  for (const char* table :
       {"route_candidates", "route_profiles", "route_active", "api_reachability", "api_reachability_agents"}) {
    EXPECT_EQ(count(table, "codex"), "0") << table;
    EXPECT_NE(count(table, "claude"), "0") << table;
  }
  EXPECT_EQ(value("agent-api-route:codex"), "<absent>");
  EXPECT_EQ(value("agent-api-route:claude"), R"({"x":2})");
  EXPECT_EQ(value("agent-api-reset:codex"), "true");
  EXPECT_EQ(value(kConfigKey), R"({"alpha":"\u003c","items":[{"agentId":"claude","n":2},null,{"other":true}],)"
                               R"("pending":{"claude":{"b":2}},"pendingResults":{},"zeta":1})");
  EXPECT_EQ(value("api_reachability"), R"({"claude":{"status":"y"}})");
  EXPECT_EQ(raw_->rows("SELECT key FROM daemon_kv WHERE updated_at = '2000-01-01 00:00:00' ORDER BY key"),
            (Rows{{"agent-api-config-cache:untouched:acc"}, {"agent-api-route:claude"}}));

  // The other agent's routes still open with their keys.
  auto routes = store_->routePlans("acc2");
  ASSERT_TRUE(routes);
  ASSERT_EQ(routes->plans.size(), 1u);
  EXPECT_EQ(routes->plans[0]["candidates"][0]["apiKey"], "k-claude");
  EXPECT_EQ(routes->active, (std::map<std::string, std::string>{{"claude", "chat"}}));
}

TEST_F(ResetAgentAPITest, ConfigKeysMatchWithoutRegardToCase) {
  ASSERT_TRUE(store_->putRaw("AGENT-API-CONFIG-CACHE:x", R"({"pending":{"codex":1,"CODEX":2}})"));
  ASSERT_TRUE(store_->resetAgentAPI("codex"));
  EXPECT_EQ(value("AGENT-API-CONFIG-CACHE:x"), R"({"pending":{"CODEX":2}})");
}

TEST_F(ResetAgentAPITest, MalformedCacheValueFailsAndRemovesNothing) {
  const std::string before = value(kConfigKey);
  for (const char* bad : {R"({"items":["text"]})", R"({"items":[{"agentId":7}]})", R"({"items":{}})",
                          R"({"pending":[1]})", R"("just text")", "not json"}) {
    ASSERT_TRUE(store_->putRaw("agent-api-config-cache:bad:acc", bad));
    auto status = store_->resetAgentAPI("codex");
    EXPECT_FALSE(status) << bad;
    for (const char* table : {"route_candidates", "route_profiles", "route_active", "api_reachability"}) {
      EXPECT_NE(count(table, "codex"), "0") << table << " " << bad;
    }
    EXPECT_EQ(value("agent-api-reset:codex"), "<absent>") << bad;
    EXPECT_EQ(value("agent-api-route:codex"), R"({"x":1})") << bad;
    EXPECT_EQ(value(kConfigKey), before) << bad;
  }
}

TEST_F(ResetAgentAPITest, RequiresAnAgent) {
  auto status = store_->resetAgentAPI("");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "agent is required");
}

}  // namespace
}  // namespace orvane::localstore
