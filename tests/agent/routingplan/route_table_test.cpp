#include "agent/routingplan/route_table.h"

#include <gtest/gtest.h>

#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "common/crypto.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace orvane::routingplan {
namespace {

using Names = std::vector<std::string>;

Candidate platform(const std::string& group, Names models, const std::string& status = "ready",
                   const std::string& key = "sk-" + std::string("live")) {
  Candidate c;
  c.id = "platform:p1:" + group;
  c.source = "platform";
  c.platformId = "p1";
  c.groupId = group;
  c.name = group;
  c.baseUrl = "https://relay.example.com/v1";
  c.protocol = "openai-responses";
  c.models = std::move(models);
  c.remoteStatus = status;
  c.apiKey = key;
  c.hasKey = !key.empty();
  return c;
}

Plan plan(const std::string& agent, const std::string& type, std::vector<Candidate> candidates) {
  Plan p;
  p.connectionMode = "routed";
  p.agentId = agent;
  p.modelType = type;
  p.selectionMode = "follow";
  p.candidates = std::move(candidates);
  p.revision = "r1";
  return p;
}

TEST(RouteModelHashTest, HashesTheModelsAndWhatShapesTheConfiguration) {
  Plan p = plan("codex", "gpt", {platform("a", {"gpt-5", "o3"}), platform("down", {"x"}, "unavailable"),
                                 platform("b", {"o3", "o4"})});
  const auto hashOf = [](const std::string& input) { return crypto::sha256Hex(input); };
  EXPECT_EQ(routeModelHash(p), hashOf(R"([["gpt-5","o3","o4"],null,"routed","","",null])"));

  // Keys, names, orders, revision, times, script and flags do not count.
  Plan same = p;
  same.candidates[0].apiKey = "other";
  same.candidates[0].name = "renamed";
  same.candidates[0].sortOrder = 9;
  same.revision = "r2";
  same.appliedAt = "2025-01-01T00:00:00Z";
  same.script = "echo";
  same.restartRequired = true;
  EXPECT_EQ(routeModelHash(same), routeModelHash(p));

  Plan custom = p;
  Candidate own = platform("own", {"mine<&>"});
  own.source = "custom";
  custom.candidates.push_back(own);
  EXPECT_EQ(routeModelHash(custom), routeModelHash(p));  // a routed plan ignores it
  custom.connectionMode = "direct";
  custom.mainModel = "gpt-5";
  custom.claudeTiers = {{"sonnet", "o3"}, {"haiku", "o4"}};
  custom.mappings = {{"alias", "", "m1", "fast", "o3", "visible", 0, true}};
  EXPECT_EQ(routeModelHash(custom),
            hashOf(R"([["gpt-5","o3","o4","mine\u003c\u0026\u003e"],[{"kind":"alias","id":"m1","source":"fast",)"
                   R"("target":"o3","visibility":"visible","priority":0,"enabled":true}],"direct","","gpt-5",)"
                   R"({"haiku":"o4","sonnet":"o3"}])"));
}

RoutingCatalog sampleCatalog() {
  RoutingCatalog c;
  c.platformId = "p1";
  c.url = "https://relay.example.com/v1";
  c.groups = {{"zeta", "Zeta", "gpt", "k-zeta", 1, "1.5"},
              {"alpha", "Alpha", "gpt", "", 1, ""},
              {"first", "First", "gpt", "k-first", 0, ""},
              {"idle", "Idle", "gpt", "k-idle", 0, ""},
              {"claude", "Claude", "claude", "k-c", 0, ""}};
  c.models = {{"gpt-5", "gpt", {"zeta", "alpha", "first"}},
              {"o3", "gpt", {"zeta", "zeta"}},
              {"sonnet", "claude", {"claude", "idle"}}};
  return c;
}

TEST(CatalogCandidatesTest, GroupsOfTheCategoryBySortOrderThenId) {
  const auto candidates = catalogCandidates("gpt", sampleCatalog());
  Names ids;
  for (const auto& c : candidates) ids.push_back(c.id);
  // "idle" serves no model of the category.
  EXPECT_EQ(ids, (Names{"platform:p1:first", "platform:p1:alpha", "platform:p1:zeta"}));
  Candidate zeta;
  zeta.id = "platform:p1:zeta";
  zeta.source = "platform";
  zeta.remoteStatus = "ready";
  zeta.platformId = "p1";
  zeta.groupId = "zeta";
  zeta.name = "Zeta";
  zeta.baseUrl = "https://relay.example.com/v1";
  zeta.models = {"gpt-5", "o3"};
  zeta.apiKey = "k-zeta";
  zeta.hasKey = true;
  zeta.multiplier = "1.5";
  zeta.sortOrder = 1;
  EXPECT_EQ(candidates[2], zeta);
  EXPECT_FALSE(candidates[1].hasKey);
}

class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = localstore::Store::open(dir_ / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    table_ = std::make_unique<RouteTable>(store_.get());
    apiproxy::Config config;
    config.requireAgentPath = true;
    config.listenAddress = "127.0.0.1:0";
    auto runtime = apiproxy::Runtime::create(log::StructuredLogger::discard(), config);
    ASSERT_TRUE(runtime) << runtime.error().message();
    table_->apiRouter = std::make_unique<ManagedRouter>();
    table_->apiRouter->runtime = std::move(*runtime);
    table_->apiRouter->config = config;
  }

  Names routerProviders() const {
    Names ids;
    for (const auto& p : table_->apiRouter->runtime->config()->providers) ids.push_back(p.id);
    return ids;
  }

  StoredRoutes stored(const std::string& account = "acc") {
    auto routes = table_->routePlansLocked(account);
    EXPECT_TRUE(routes) << routes.error().message();
    return routes ? std::move(*routes) : StoredRoutes{};
  }

  // Counts every write to the route tables from here on.
  void countWrites() {
    raw_.exec("CREATE TABLE writes (n INTEGER)");
    for (const char* table : {"route_profiles", "route_candidates", "route_active"}) {
      raw_.exec(std::string("CREATE TRIGGER count_") + table + " AFTER DELETE ON " + table +
                " BEGIN INSERT INTO writes VALUES (1); END");
    }
  }

  orvane::testing::TempDir dir_;
  std::unique_ptr<localstore::Store> store_;
  std::unique_ptr<RouteTable> table_;
  localstore::testing::RawDb raw_{dir_ / "state.db"};
};

TEST_F(RouteTableTest, ReplaceStoresAndReloadsThenSkipsWhatIsAlreadyInForce) {
  const std::vector<Plan> plans = {plan("gemini", "flash", {}), plan("codex", "gpt", {platform("a", {"gpt-5"})}),
                                   plan("codex", "mini", {platform("b", {"o4"})})};
  const ActiveMap active = {{"codex", "gpt"}};
  ASSERT_TRUE(table_->replaceRoutesLocked("acc", plans, active));

  const StoredRoutes routes = stored();
  std::vector<Plan> sorted = plans;
  sortPlans(sorted);
  EXPECT_EQ(routes.plans, sorted);
  EXPECT_EQ(routes.active, active);
  EXPECT_EQ(routerProviders(), (Names{"codex:gpt:platform:p1:a"}));
  EXPECT_EQ(table_->apiProviders.size(), 1u);
  EXPECT_EQ(table_->apiRouter->config.providers, table_->allProvidersLocked());

  countWrites();
  const auto configBefore = table_->apiRouter->runtime->config();
  ASSERT_TRUE(table_->replaceRoutesLocked("acc", plans, active));
  EXPECT_EQ(raw_.scalar("SELECT COUNT(*) FROM writes"), "0");
  EXPECT_EQ(table_->apiRouter->runtime->config(), configBefore);  // not reloaded

  // An agent's own list that no active plan gives is dropped by a change.
  apiproxy::Provider own;
  own.id = "own";
  table_->apiProviders["claude-code"] = {own};
  ASSERT_TRUE(table_->replaceRoutesLocked("acc", plans, {{"codex", "mini"}}));
  EXPECT_NE(raw_.scalar("SELECT COUNT(*) FROM writes"), "0");
  EXPECT_EQ(routerProviders(), (Names{"codex:mini:platform:p1:b"}));
  EXPECT_EQ(table_->apiProviders.count("claude-code"), 0u);
}

TEST_F(RouteTableTest, FailedReloadOrStoreLeavesTheOldState) {
  const ActiveMap active = {{"codex", "gpt"}};
  ASSERT_TRUE(table_->replaceRoutesLocked("acc", {plan("codex", "gpt", {platform("a", {"gpt-5"})})}, active));
  const StoredRoutes before = stored();
  const ProviderLists listsBefore = table_->apiProviders;
  const auto configBefore = table_->apiRouter->runtime->config();

  // The router refuses a catalog provider with a wildcard model.
  auto status = table_->replaceRoutesLocked("acc", {plan("codex", "gpt", {platform("a", {"gpt-*"})})}, active);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "catalog providers require exact model IDs");
  EXPECT_EQ(stored().plans, before.plans);
  EXPECT_EQ(table_->apiProviders, listsBefore);
  EXPECT_EQ(table_->apiRouter->runtime->config(), configBefore);

  raw_.exec("CREATE TRIGGER refuse BEFORE INSERT ON route_active BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  status = table_->replaceRoutesLocked("acc", {plan("codex", "gpt", {platform("b", {"o3"})})}, active);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("disk full"), std::string::npos) << status.error().message();
  EXPECT_EQ(stored().plans, before.plans);
  EXPECT_EQ(table_->apiProviders, listsBefore);
  // Reloaded with the new providers, then with the earlier ones again.
  EXPECT_NE(table_->apiRouter->runtime->config(), configBefore);
  EXPECT_EQ(routerProviders(), (Names{"codex:gpt:platform:p1:a"}));
  EXPECT_EQ(table_->apiRouter->config.providers, configBefore->providers);

  // Without a database nothing is attempted.
  RouteTable closed(nullptr);
  EXPECT_EQ(closed.replaceRoutesLocked("acc", {}, {}).error().message(), "local state is unavailable");
}

TEST_F(RouteTableTest, ReconcileFollowsTheCatalogAndFlagsChangedModels) {
  Plan follow = plan("codex", "gpt", {platform("first", {"gpt-5"}, "ready", "k-first")});
  follow.configModelsHash = routeModelHash(follow);
  Plan manual = plan("claude-code", "claude", {platform("gone", {"sonnet"})});
  manual.selectionMode = "manual";
  Plan direct = plan("gemini", "direct", {});
  direct.connectionMode = "direct";
  ASSERT_TRUE(table_->replaceRoutesLocked("acc", {follow, manual, direct}, {{"codex", "gpt"}}));

  RoutingCatalog catalog = sampleCatalog();
  modelcatalog::Type gpt;
  gpt.key = "gpt";
  gpt.displayName = "GPT";
  gpt.enabled = true;
  gpt.models = {{"gpt-5", "GPT-5", true, 0, {}}};
  catalog.modelTypes = {gpt};
  ASSERT_TRUE(table_->reconcileRoutesLocked("acc", catalog));
  StoredRoutes routes = stored();
  ASSERT_EQ(routes.plans.size(), 3u);
  const Plan& claude = routes.plans[0];
  const Plan& codex = routes.plans[1];
  EXPECT_EQ(codex.categoryName, "GPT");
  Names ids;
  for (const auto& c : codex.candidates) ids.push_back(c.id);
  EXPECT_EQ(ids, (Names{"platform:p1:first", "platform:p1:alpha", "platform:p1:zeta"}));
  EXPECT_FALSE(codex.configUpdateRequired);  // still only gpt-5 offered
  // The catalog has no "claude" category: the manual plan keeps its channel, unavailable.
  EXPECT_EQ(claude.candidates.at(0).remoteStatus, "unavailable");
  EXPECT_TRUE(claude.configUpdateRequired);
  EXPECT_EQ(routes.plans[2], direct);
  EXPECT_EQ(routerProviders(), (Names{"codex:gpt:platform:p1:first", "codex:gpt:platform:p1:zeta"}));

  // The catalog drops every group of the category: the ready models change.
  catalog.groups.clear();
  ASSERT_TRUE(table_->reconcileRoutesLocked("acc", catalog));
  routes = stored();
  EXPECT_TRUE(routes.plans[1].candidates.empty());
  EXPECT_TRUE(routes.plans[1].configUpdateRequired);
  EXPECT_TRUE(routerProviders().empty());
}

TEST_F(RouteTableTest, RouteCatalogReadsTheSignedInAccountsCache) {
  EXPECT_TRUE(table_->routeCatalog("https://p.example.com").groups.empty());

  auto session = localstore::sealAuthSession(*store_, R"({"accountId":"acc","accessToken":"t"})");
  ASSERT_TRUE(session && store_->putRaw(localstore::kAccountAuthSessionKey, *session));
  const json::Value snapshot = json::parse(R"({"platformId":"p1","url":"https://relay.example.com",
      "groups":[{"id":"g1","name":"G","groupType":"gpt","key":"sealed-at-rest","sortOrder":3}],
      "models":[{"id":"gpt-5","modelType":"gpt","groupIds":["g1"]}]})").value();
  ASSERT_TRUE(localstore::putCatalogSnapshot(*store_, "https://p.example.com", "acc", snapshot));
  ASSERT_TRUE(store_->put(localstore::modelTypesKey("https://p.example.com"),
                          json::parse(R"({"items":[{"key":"gpt","displayName":"GPT","enabled":true}]})").value()));

  const RoutingCatalog catalog = table_->routeCatalog("https://p.example.com/");
  ASSERT_EQ(catalog.groups.size(), 1u);
  EXPECT_EQ(catalog.groups[0].key, "sealed-at-rest");
  EXPECT_EQ(catalog.groups[0].sortOrder, 3);
  EXPECT_EQ(catalog.models.at(0).groupIds, (Names{"g1"}));
  ASSERT_EQ(catalog.modelTypes.size(), 1u);  // from the stored categories
  // The platform's older name reads as the current one, as plans carry it.
  EXPECT_EQ(catalog.modelTypes[0].key, "openai");
  EXPECT_EQ(catalog.modelTypes[0].displayName, "OpenAI");
  EXPECT_EQ(catalog.groups[0].groupType, "openai");
  EXPECT_EQ(catalog.models[0].modelType, "openai");

  // An unreadable cache reads as empty.
  ASSERT_TRUE(store_->putRaw(localstore::catalogCacheKey("https://p.example.com", "acc"), R"({"groups":"x"})"));
  EXPECT_TRUE(table_->routeCatalog("https://p.example.com").groups.empty());
}

}  // namespace
}  // namespace orvane::routingplan
