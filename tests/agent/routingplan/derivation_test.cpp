#include <gtest/gtest.h>

#include "agent/routingplan/plan.h"

namespace orvane::routingplan {
namespace {

using Names = std::vector<std::string>;

Candidate candidate(const std::string& id, const std::string& status, Names models, const std::string& key = "sk") {
  Candidate c;
  c.id = id;
  c.source = "platform";
  c.platformId = "p1";
  c.groupId = id;
  c.name = "Group " + id;
  c.baseUrl = "https://api.example.com/v1";
  c.protocol = "openai-responses";
  c.models = std::move(models);
  c.remoteStatus = status;
  c.apiKey = key;
  c.hasKey = !key.empty();
  return c;
}

modelcatalog::Mapping mapping(const std::string& id, bool enabled) {
  return {"alias", "exact", id, "fast", "gpt-5", "visible", 2, enabled};
}

Plan codexPlan(std::vector<Candidate> candidates) {
  Plan p;
  p.connectionMode = "routed";
  p.agentId = "codex";
  p.modelType = "gpt";
  p.selectionMode = "follow";
  p.candidates = std::move(candidates);
  p.mappings = {mapping("on", true), mapping("off", false)};
  return p;
}

Names providerIds(const std::vector<apiproxy::Provider>& providers) {
  Names out;
  for (const auto& p : providers) out.push_back(p.id + "@" + std::to_string(p.priority));
  return out;
}

TEST(ModelsTest, ReadyCandidatesOfTheRightSourceEachNameOnce) {
  Plan plan = codexPlan({candidate("a", "ready", {"gpt-5", "o3"}), candidate("b", "unavailable", {"x"}),
                         candidate("c", "ready", {"o3", "gpt-4.1"}, ""), candidate("d", "ready", {"own"})});
  plan.candidates[3].source = "custom";
  EXPECT_EQ(plan.models(), (Names{"gpt-5", "o3", "gpt-4.1"}));
  plan.connectionMode = "direct";
  EXPECT_EQ(plan.models(), (Names{"gpt-5", "o3", "gpt-4.1", "own"}));
}

TEST(ProvidersTest, UsableCandidatesKeepTheirPositionAsPriority) {
  Plan plan = codexPlan({candidate("down", "unavailable", {"gpt-5"}), candidate("up", "ready", {"gpt-5", "o3"}),
                         candidate("keyless", "ready", {"gpt-5"}, ""), candidate("chat", "ready", {"gpt-5"}),
                         candidate("empty", "ready", {}), candidate("own", "ready", {"gpt-5"})});
  plan.candidates[3].protocol = "openai-chat";
  plan.candidates[5].source = "custom";
  plan.candidates.push_back(candidate("last", "ready", {"o3"}));

  const auto providers = plan.providers();
  EXPECT_EQ(providerIds(providers), (Names{"codex:gpt:up@1", "codex:gpt:last@6"}));
  const apiproxy::Provider& p = providers.at(0);
  EXPECT_EQ(p.agentId, "codex");
  EXPECT_EQ(p.modelType, "gpt");
  EXPECT_EQ(p.name, "Group up");
  EXPECT_EQ(p.protocol, "openai-responses");
  EXPECT_EQ(p.baseUrl, "https://api.example.com/v1");
  EXPECT_EQ(p.apiKey, "sk");
  EXPECT_EQ(p.model, "gpt-5");
  EXPECT_EQ(p.models, (Names{"gpt-5", "o3"}));
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.authMode, "request");
  // Only the enabled mapping, without its visibility.
  ASSERT_EQ(p.mappings.size(), 1u);
  EXPECT_EQ(p.mappings[0], (apiproxy::ModelMapping{"alias", "exact", "on", "fast", "gpt-5", 2}));
  EXPECT_TRUE(p.requestProtocol.empty() && p.modelPatterns.empty() && p.headers.empty() && !p.probe);
  // The keyless candidate's models are still offered.
  EXPECT_EQ(plan.models(), (Names{"gpt-5", "o3"}));

  plan.connectionMode = "direct";
  EXPECT_TRUE(plan.providers().empty());
}

modelcatalog::Type category(bool enabled, Names models) {
  modelcatalog::Type t;
  t.key = "gpt";
  t.displayName = "GPT";
  t.enabled = enabled;
  for (const auto& m : models) t.models.push_back({m, m, true, 0, {}});
  t.models.push_back({"retired", "Retired", false, 0, {}});
  t.mappings = {mapping("catalog", true)};
  return t;
}

TEST(ReconcileTest, FollowTakesTheCatalogManualKeepsItsOrder) {
  const std::vector<Candidate> catalog = {candidate("a", "", {"gpt-5", "retired", "o3"}, "new-key"),
                                          candidate("b", "", {"unknown"}), candidate("c", "", {"o3"})};
  Plan follow = codexPlan({candidate("gone", "ready", {"gpt-5"})});
  const Plan reconciled = follow.reconcile(category(true, {"gpt-5", "o3"}), catalog);
  EXPECT_EQ(reconciled.categoryName, "GPT");
  EXPECT_EQ(reconciled.mappings, (std::vector{mapping("catalog", true)}));
  ASSERT_EQ(reconciled.candidates.size(), 2u);  // "b" serves nothing the category has
  EXPECT_EQ(reconciled.candidates[0].id, "a");
  EXPECT_EQ(reconciled.candidates[0].models, (Names{"gpt-5", "o3"}));
  EXPECT_EQ(reconciled.candidates[0].remoteStatus, "ready");
  EXPECT_EQ(reconciled.candidates[0].protocol, "openai-responses");
  EXPECT_EQ(reconciled.candidates[1].id, "c");
  EXPECT_TRUE(follow.reconcile(category(false, {"gpt-5"}), catalog).candidates.empty());

  Plan manual = codexPlan({candidate("c", "unavailable", {"old"}, "old-key"), candidate("gone", "ready", {"gpt-5"}),
                           candidate("own", "ready", {"gpt-5"})});
  manual.selectionMode = "manual";
  manual.candidates[2].source = "custom";
  const Plan kept = manual.reconcile(category(true, {"gpt-5", "o3"}), catalog);
  ASSERT_EQ(kept.candidates.size(), 3u);
  EXPECT_EQ(kept.candidates[0], reconciled.candidates[1]);  // replaced whole by the catalog's
  EXPECT_EQ(kept.candidates[1].id, "gone");
  EXPECT_EQ(kept.candidates[1].remoteStatus, "unavailable");
  EXPECT_EQ(kept.candidates[1].apiKey, "");
  EXPECT_FALSE(kept.candidates[1].hasKey);
  EXPECT_EQ(kept.candidates[1].models, (Names{"gpt-5"}));
  EXPECT_EQ(kept.candidates[2].remoteStatus, "unavailable");
  EXPECT_EQ(kept.candidates[2].apiKey, "sk");

  const Plan disabled = manual.reconcile(category(false, {"gpt-5", "o3"}), catalog);
  EXPECT_EQ(disabled.candidates[0].remoteStatus, "unavailable");
  EXPECT_FALSE(disabled.candidates[0].hasKey);
  EXPECT_EQ(disabled.candidates[0].apiKey, "");

  Plan direct = manual;
  direct.connectionMode = "direct";
  EXPECT_EQ(direct.reconcile(category(true, {"gpt-5"}), catalog), direct);
}

TEST(ConfigParametersTest, RoutedAndDirectColumns) {
  Plan routed = codexPlan({candidate("a", "ready", {"gpt-5"})});
  routed.agentId = "claude-code";
  EXPECT_EQ(json::marshal(routed.configParameters()),
            R"({"agentId":"claude-code","apiKey":"ffuebf-ksxon","baseUrl":"http://127.0.0.1:60011/agents/claude-code",)"
            R"("connectionMode":"routed","mappings":[{"kind":"alias","matchType":"exact","id":"on","source":"fast",)"
            R"("target":"gpt-5","visibility":"visible","priority":2,"enabled":true},{"kind":"alias","matchType":"exact",)"
            R"("id":"off","source":"fast","target":"gpt-5","visibility":"visible","priority":2,"enabled":false}],)"
            R"("modelType":"gpt","models":["gpt-5"]})");
  routed.agentId = "codex";
  const json::Value own = routed.configParameters({"http://127.0.0.1:4711", "k2"});
  EXPECT_EQ(own["baseUrl"], "http://127.0.0.1:4711/agents/codex");
  EXPECT_EQ(own["apiKey"], "k2");
  EXPECT_EQ(own["models"], json::Value::array({"gpt-5"}));

  Plan direct;
  direct.connectionMode = "direct";
  direct.agentId = "claude-code";
  direct.modelType = "direct";
  direct.directModelType = "claude";
  direct.mainModel = "sonnet";
  direct.mappings = {mapping("ignored", true)};
  Candidate mine = candidate("custom:1", "ready", {"sonnet", "opus"}, "my-key");
  mine.source = "custom";
  mine.baseUrl = "https://mine.example.com";
  direct.candidates = {mine};
  EXPECT_EQ(json::marshal(direct.configParameters()),
            R"({"agentId":"claude-code","apiKey":"my-key","baseUrl":"https://mine.example.com","claudeTiers":null,)"
            R"("connectionMode":"direct","mainModel":"sonnet","mappings":[],"modelType":"claude",)"
            R"("models":["sonnet","opus"]})");
  direct.claudeTiers = {{"opus", "opus"}};
  EXPECT_EQ(direct.configParameters()["claudeTiers"], (json::Value{{"opus", "opus"}}));
  // Without its one candidate a direct plan reads as routed.
  direct.candidates.clear();
  EXPECT_EQ(direct.configParameters()["connectionMode"], "routed");
  EXPECT_EQ(direct.configParameters()["models"], json::Value::array());
}

TEST(PlanRecordTest, WrittenInFieldOrderAndReadBack) {
  Plan plan = codexPlan({candidate("a", "ready", {"gpt-5"})});
  plan.mappings.clear();
  plan.revision = "r1";
  plan.candidates[0].unavailableModels = {"o3"};
  EXPECT_EQ(json::marshal(toJson(plan)),
            R"({"connectionMode":"routed","agentId":"codex","modelType":"gpt","selectionMode":"follow",)"
            R"("candidates":[{"sortOrder":0,"unavailableModels":["o3"],"id":"a","source":"platform",)"
            R"("platformId":"p1","groupId":"a","name":"Group a","baseUrl":"https://api.example.com/v1",)"
            R"("protocol":"openai-responses","models":["gpt-5"],"remoteStatus":"ready","hasKey":true,"apiKey":"sk"}],)"
            R"("mappings":null,"categoryName":"","revision":"r1","configUpdateRequired":false,"restartRequired":false})");
  plan.claudeTiers = {{"opus", "x"}};
  plan.mappings = {mapping("m", true)};
  auto back = decodePlan(toJson(plan));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, plan);

  auto lenient = decodePlan(json::Value{{"AGENTID", "gemini"}, {"unknown", 1}, {"candidates", nullptr}});
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->agentId, "gemini");
  EXPECT_EQ(decodePlan(json::Value{{"candidates", "x"}}).error().message(),
            "json: cannot unmarshal string into Go value of type []routingplan.Candidate");
}

}  // namespace
}  // namespace orvane::routingplan
