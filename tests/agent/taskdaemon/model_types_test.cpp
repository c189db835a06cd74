// The platform's model categories and the withdrawal of its channels,
// through the daemon's shared routing with a platform on loopback: what is
// stored, what is refused before anything is stored, and how the account's
// plans follow.

#include <gtest/gtest.h>

#include "agent/localstore/routing_state.h"
#include "shared_routing_fixture.h"
#include "support/fake_platform.h"

namespace orvane::taskdaemon {
namespace {

using namespace routing_fixture;
using orvane::testing::FakePlatform;
using orvane::testing::FakeProvider;
using orvane::testing::jsonReply;
using orvane::testing::PlatformReply;
using orvane::testing::RecordedRequest;

const std::string kGpt =
    R"({"key":"gpt","displayName":"GPT","enabled":true,"models":[{"id":"m","displayName":"M","enabled":true}],)"
    R"("mappings":[{"id":"map1","source":"gpt-*","target":"m","visibility":"visible","enabled":true}]})";
const std::string kDuplicate =
    R"({"key":"dup","displayName":"Dup","enabled":true,"models":[{"id":"x","enabled":true},{"id":"x","enabled":true}]})";

class ModelTypesTest : public SharedRoutingTest {
 protected:
  std::optional<std::string> stored(const std::string& key) {
    return routing->withRoutes([&](routingplan::RouteTable& t) { return *t.store()->getRaw(key); });
  }
  routingplan::StoredRoutes plans() {
    return routing->withRoutes([](routingplan::RouteTable& t) { return *t.routePlansLocked("acc"); });
  }
  // Every category request gets `reply`.
  void answer(PlatformReply reply) {
    platform.route("GET", "/v1/model-types", [reply](const RecordedRequest&) { return reply; });
  }
  FakePlatform platform;
};

TEST_F(ModelTypesTest, RefusedRefreshesStoreNothing) {
  seedAccount({}, {});
  open();
  answer(jsonReply(200, R"({"items":[]})"));
  ASSERT_TRUE(routing->refreshRouteTypes(platform.baseURL() + "/"));  // an earlier list stays
  const auto earlier = stored(localstore::modelTypesKey(platform.baseURL()));
  ASSERT_EQ(earlier, R"({"items":[]})");

  struct Case {
    std::string name, url, body;
    int status = 200;
    std::string error;
  };
  const std::string url = platform.baseURL();
  const std::vector<Case> cases = {
      {"plain http away from this machine", "http://platform.test", "", 200, "invalid API URL"},
      {"user information", "https://me@platform.test", "", 200, "invalid API URL"},
      {"no scheme", "platform.test", "", 200, "invalid API URL"},
      {"refused", url, R"({"error":"no"})", 401, "分类刷新失败：401"},
      {"no items", url, R"({"data":[]})", 200, "invalid category metadata"},
      {"items null", url, R"({"items":null})", 200, "invalid category metadata"},
      {"not json", url, "<html>", 200, "invalid category metadata"},
      {"second category invalid", url, R"({"items":[)" + kGpt + "," + kDuplicate + "]}", 200,
       R"(duplicate model "x")"},
  };
  for (const auto& tc : cases) {
    answer(jsonReply(tc.status, tc.body));
    auto refreshed = routing->refreshRouteTypes(tc.url);
    ASSERT_FALSE(refreshed) << tc.name;
    EXPECT_EQ(refreshed.error().message(), tc.error) << tc.name;
    EXPECT_EQ(stored(localstore::modelTypesKey(url)), earlier) << tc.name;
  }
  EXPECT_EQ(routing->refreshRouteTypes("http://127.0.0.1:" + std::to_string(orvane::testing::closedPort()))
                .error()
                .message(),
            "分类刷新失败，保留本地缓存");

  // A sign-out or another account while the request ran.
  platform.route("GET", "/v1/model-types", [this](const RecordedRequest&) {
    EXPECT_TRUE(routing->putRoutingState("account_auth_session", R"({"accountId":"acc","accessToken":"t2"})"));
    return jsonReply(200, R"({"items":[)" + kGpt + "]}");
  });
  EXPECT_EQ(routing->refreshRouteTypes(url).error().message(), "account changed during refresh");
  EXPECT_EQ(stored(localstore::modelTypesKey(url)), earlier);

  ASSERT_TRUE(routing->putRoutingState("account_auth_session", "{}"));
  EXPECT_EQ(routing->refreshRouteTypes(url).error().message(), "account authentication required");
}

TEST_F(ModelTypesTest, StoredCategoriesRenameAndFlagThePlans) {
  routingplan::Plan plan = routedPlan("codex", "https://upstream.test");
  plan.configModelsHash = routingplan::routeModelHash(plan);
  seedAccount({plan}, {{"codex", "gpt"}});
  open();
  const std::string body = R"({"items":[)" + kGpt + "]}";
  answer(jsonReply(200, body));
  auto refreshed = routing->refreshRouteTypes(platform.baseURL() + "//");
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(*refreshed, body);
  const auto requests = platform.requestsTo("/v1/model-types");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/model-types");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");

  const auto types = stored(localstore::modelTypesKey(platform.baseURL()));
  ASSERT_TRUE(types);
  EXPECT_NE(types->find(R"("key":"gpt")"), std::string::npos);
  EXPECT_EQ(stored(std::string(localstore::kCatalogSourceKey)), "\"" + platform.baseURL() + "\"");

  const auto after = plans();
  ASSERT_EQ(after.plans.size(), 1u);
  EXPECT_EQ(after.plans[0].categoryName, "GPT");
  ASSERT_EQ(after.plans[0].mappings.size(), 1u);
  EXPECT_TRUE(after.plans[0].configUpdateRequired);  // the mappings moved the models hash
}

TEST_F(ModelTypesTest, ACachedCatalogTakesTheCategoriesAndRevocationEmptiesIt) {
  FakeProvider upstream;
  routingplan::Plan plan = routedPlan("codex", upstream.baseURL());
  plan.modelType = "openai";  // the current name of the catalog's "gpt"
  seedAccount({plan}, {{"codex", "openai"}});
  open();
  const std::string url = platform.baseURL();
  routing->withRoutes([&](routingplan::RouteTable& t) {
    const json::Value snapshot = {
        {"groups", json::Value::array({{{"id", "g1"}, {"name", "g1"}, {"groupType", "gpt"}, {"key", "sk-platform"}}})},
        {"models", json::Value::array({{{"id", "m"}, {"modelType", "gpt"}, {"groupIds", {"g1"}}}})},
        {"platformId", "p1"},
        {"url", upstream.baseURL()}};
    ASSERT_TRUE(localstore::putCatalogSnapshot(*t.store(), url, "acc", snapshot));
  });
  answer(jsonReply(200, R"({"items":[)" + kGpt + "]}"));
  ASSERT_TRUE(routing->refreshRouteTypes(url));
  auto cached = routing->withRoutes(
      [&](routingplan::RouteTable& t) { return **localstore::catalogSnapshot(*t.store(), url, "acc"); });
  ASSERT_EQ(cached.at("modelTypes").size(), 1u);
  EXPECT_EQ(cached.at("modelTypes")[0].value("key", ""), "gpt");
  EXPECT_EQ(cached.at("groups")[0].value("key", ""), "sk-platform");
  // The plan follows the catalog and its router providers stay.
  EXPECT_EQ(plans().plans.at(0).categoryName, "OpenAI");
  EXPECT_FALSE(routing->withRoutes([](routingplan::RouteTable& t) { return t.allProvidersLocked(); }).empty());

  // Another login's revocation changes nothing.
  ASSERT_TRUE(routing->revokePlatformRoutes("acc", "old-token"));
  ASSERT_TRUE(routing->revokePlatformRoutes("other", "t"));
  EXPECT_EQ(plans().plans.at(0).candidates.at(0).remoteStatus, "ready");

  ASSERT_TRUE(routing->revokePlatformRoutes("acc", "t"));
  cached = routing->withRoutes(
      [&](routingplan::RouteTable& t) { return **localstore::catalogSnapshot(*t.store(), url, "acc"); });
  EXPECT_EQ(cached.at("groups"), json::Value::array());
  EXPECT_EQ(cached.at("models"), json::Value::array());
  EXPECT_EQ(cached.at("modelTypes").size(), 1u);
  const auto revoked = plans();
  for (const auto& candidate : revoked.plans.at(0).candidates) {
    EXPECT_EQ(candidate.remoteStatus, "unavailable");
    EXPECT_TRUE(candidate.apiKey.empty());
    EXPECT_FALSE(candidate.hasKey);
  }
  EXPECT_TRUE(routing->withRoutes([](routingplan::RouteTable& t) { return t.allProvidersLocked(); }).empty());
}

}  // namespace
}  // namespace orvane::taskdaemon
