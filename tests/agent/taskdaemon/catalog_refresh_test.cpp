// The daemon's background routing work through the real shared routing,
// against a platform on loopback: the API subscription catalog refresh
// (checks, sealed snapshot, the router following it, key preparation,
// refused accounts), sign-out, and the refresh loop with its managed
// configuration passes and the task table's busy lookup.

#include <gtest/gtest.h>

#include <future>

#include "agent/localstore/routing_state.h"
#include "shared_routing_fixture.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

using namespace routing_fixture;
using orvane::testing::FakePlatform;
using orvane::testing::jsonReply;
using orvane::testing::PlatformReply;
using orvane::testing::readFile;
using orvane::testing::RecordedRequest;

constexpr const char* kCatalogPath = "/v1/api-subscription/catalog";

// A catalog of one category served by `url`: the category's key, and per
// group its id and key. Every group serves model "m".
json::Value catalog(const std::string& url, const std::string& type,
                    const std::vector<std::pair<std::string, std::string>>& groups) {
  json::Value value{{"platformId", "p1"}, {"url", url}, {"groups", json::Value::array()}};
  json::Value groupIds = json::Value::array();
  for (const auto& [id, key] : groups) {
    value["groups"].push_back({{"id", id}, {"name", id}, {"groupType", type}, {"key", key}});
    groupIds.push_back(id);
  }
  value["models"] = json::Value::array();
  if (!groups.empty()) value["models"].push_back({{"id", "m"}, {"modelType", type}, {"groupIds", groupIds}});
  value["modelTypes"] = json::Value::array(
      {{{"key", type}, {"displayName", type}, {"enabled", true}, {"models", {{{"id", "m"}, {"enabled", true}}}}}});
  return value;
}

// The routing's refresh loop on a thread of its own, ended when it goes out
// of scope.
class RefreshLoop {
 public:
  explicit RefreshLoop(SharedRouting& routing) : thread_([&routing, ctx = ctx_] { routing.runCatalogRefresh(ctx); }) {}
  ~RefreshLoop() {
    ctx_.cancel();
    thread_.join();
  }

 private:
  const Context ctx_ = Context::withCancel(Context::background());
  std::thread thread_;
};

class CatalogRefreshTest : public SharedRoutingTest {
 protected:
  // A flagged, active plan whose generator writes its parameters to
  // configFile(agent).
  routingplan::Plan flaggedPlan(const std::string& agent) {
    routingplan::Plan plan = routedPlan(agent, "https://api.example.test");
    plan.interpreter = "shell";
    plan.script = "Write-OrvaneConfigFile '" + configFile(agent).string() +
                  "' \"$(cat \"$ORVANE_CONFIG_PARAMETERS\")\"\n";
    plan.configModelsHash = "old";
    plan.configUpdateRequired = true;
    return plan;
  }
  fs::path configFile(const std::string& agent) const { return dir.path() / (agent + ".json"); }

  void markInstalled(const std::string& items) {
    auto store = localstore::Store::open(stateDir / "state.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->putAgentSnapshots(R"({"items":[)" + items + "]}"));
    ASSERT_TRUE((*store)->close());
  }

  routingplan::Plan stored(const std::string& agent) {
    return routing->withRoutes([&](routingplan::RouteTable& table) {
      auto routes = table.routePlansLocked("acc");
      EXPECT_TRUE(routes);
      for (const auto& plan : routes->plans)
        if (plan.agentId == agent) return plan;
      ADD_FAILURE() << "no plan of " << agent;
      return routingplan::Plan();
    });
  }

  // Waits until the agent's plan no longer asks for a configuration update.
  bool waitConfigured(const std::string& agent) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!stored(agent).configUpdateRequired) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void SetUp() override {
    configure = [this](SharedRoutingOptions& options) {
      options.catalogInterval = 50ms;
      options.generator.tempRoot = dir.path();
      options.logger = log::StructuredLogger([this](std::string_view line) {
        const std::lock_guard lock(logMu);
        logLines.emplace_back(line);
        return Status{};
      });
    };
  }

  // An active, followed plan of the agent without channels yet.
  routingplan::Plan emptyPlan(const std::string& agent, const std::string& type) {
    routingplan::Plan plan = routedPlan(agent, "");
    plan.modelType = type;
    plan.candidates.clear();
    return plan;
  }
  Response refresh(const std::string& apiUrl) {
    return ask({{"action", "api_catalog_refresh"}, {"value", {{"apiUrl", apiUrl}}}});
  }
  void answerCatalog(PlatformReply reply) {
    platform.route("GET", kCatalogPath, [reply](const RecordedRequest&) { return reply; });
  }
  std::optional<std::string> raw(const std::string& key) {
    return routing->withRoutes([&](routingplan::RouteTable& t) { return *t.store()->getRaw(key); });
  }
  // Signs `account` in with `token` behind the routing's back.
  void storeSession(const std::string& account, const std::string& token) {
    routing->withRoutes([&](routingplan::RouteTable& t) {
      auto sealed = localstore::sealAuthSession(
          *t.store(), json::Value{{"accountId", account}, {"accessToken", token}}.dump());
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(t.store()->putRaw("account_auth_session", *sealed));
    });
  }
  bool logged(std::string_view text) {
    const std::lock_guard lock(logMu);
    return std::any_of(logLines.begin(), logLines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  FakePlatform platform;
  FakeProvider upstream;
  std::mutex logMu;
  std::vector<std::string> logLines;
};

TEST_F(CatalogRefreshTest, RefreshStoresTheSealedSnapshotAndTheRouterFollowsIt) {
  seedAccount({emptyPlan("codex", "openai")}, {{"codex", "openai"}});
  open();
  EXPECT_EQ(chat("codex").status, 503);
  answerCatalog(jsonReply(200, catalog(upstream.baseURL(), "gpt", {{"g1", "sk-channel"}}).dump()));

  const Response reply = refresh("  " + platform.baseURL() + "/ ");
  ASSERT_TRUE(reply.ok) << reply.error;
  const json::Value snapshot = reply.value.value();
  EXPECT_TRUE(snapshot.contains("fetchedAt"));
  EXPECT_EQ(snapshot["groups"][0]["key"], "sk-channel");
  EXPECT_EQ(snapshot["groups"][0]["groupType"], "gpt");  // kept as received
  const auto requests = platform.requestsTo(kCatalogPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");

  const std::string base = platform.baseURL();
  EXPECT_EQ(raw("api_catalog_source"), "\"" + base + "\"");
  const auto stored = raw(localstore::catalogCacheKey(base, "acc"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("sk-channel"), std::string::npos) << *stored;
  const auto opened = routing->withRoutes(
      [&](routingplan::RouteTable& t) { return *localstore::catalogSnapshot(*t.store(), base, "acc"); });
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["groups"][0]["key"], "sk-channel");

  // The old category name reached the plan of the current one.
  EXPECT_EQ(chat("codex").status, 200);
  const auto plans = routing->withRoutes([](routingplan::RouteTable& t) { return *t.routePlansLocked("acc"); });
  ASSERT_EQ(plans.plans.size(), 1u);
  ASSERT_EQ(plans.plans[0].candidates.size(), 1u);
  EXPECT_EQ(plans.plans[0].candidates[0].apiKey, "sk-channel");
  EXPECT_TRUE(plans.plans[0].configUpdateRequired);
}

TEST_F(CatalogRefreshTest, MissingKeysOfActiveCategoriesArePreparedFourAtATime) {
  seedAccount({emptyPlan("claude-code", "anthropic")}, {{"claude-code", "anthropic"}});
  open();
  std::vector<std::pair<std::string, std::string>> groups;
  for (int i = 1; i <= 6; ++i) groups.emplace_back("g " + std::to_string(i), "");
  auto prepared = std::make_shared<std::set<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  auto inFlight = std::make_shared<int>(0);
  auto most = std::make_shared<int>(0);
  const std::string url = upstream.baseURL();
  platform.route("GET", kCatalogPath, [=](const RecordedRequest&) {
    const std::lock_guard lock(*mu);
    auto current = groups;
    for (auto& [id, key] : current)
      if (prepared->contains(id)) key = "sk-" + id;
    json::Value body = catalog(url, "claude", current);
    // A keyless channel of a category no active plan uses waits.
    json::Value other = catalog(url, "gpt", {{"o1", ""}});
    body["groups"].push_back(other["groups"][0]);
    body["models"].push_back(other["models"][0]);
    body["modelTypes"].push_back(other["modelTypes"][0]);
    return jsonReply(200, body.dump());
  });
  for (const auto& [id, key] : groups) {
    platform.route("POST", "/v1/api-subscription/groups/" + net::pathEscape(id) + "/key",
                   [=, id = id](const RecordedRequest&) {
                     {
                       const std::lock_guard lock(*mu);
                       *most = std::max(*most, ++*inFlight);
                     }
                     std::this_thread::sleep_for(30ms);
                     const std::lock_guard lock(*mu);
                     --*inFlight;
                     prepared->insert(id);
                     return jsonReply(201, "{}");
                   });
  }

  const Response reply = refresh(platform.baseURL());
  ASSERT_TRUE(reply.ok) << reply.error;
  std::size_t keyRequests = 0;
  for (const auto& request : platform.requests()) {
    if (request.method != "POST") continue;
    ++keyRequests;
    EXPECT_EQ(request.header("Authorization"), "Bearer t");
    EXPECT_TRUE(request.body.empty());
  }
  EXPECT_EQ(keyRequests, 6u);
  EXPECT_LE(*most, 4);
  EXPECT_EQ(platform.requestsTo(kCatalogPath).size(), 2u);
  // The reply is the catalog fetched again, keys included.
  for (const auto& group : reply.value.value()["groups"]) {
    if (group["groupType"] == "claude") EXPECT_EQ(group["key"], "sk-" + group["id"].get<std::string>());
    else EXPECT_EQ(group["key"], "");
  }
}

TEST_F(CatalogRefreshTest, FailedRefreshesKeepSnapshotAndRouter) {
  seedAccount({emptyPlan("codex", "openai")}, {{"codex", "openai"}});
  open();
  const std::string base = platform.baseURL();
  const json::Value good = catalog(upstream.baseURL(), "openai", {{"g1", "sk-channel"}});
  answerCatalog(jsonReply(200, good.dump()));
  ASSERT_TRUE(refresh(base).ok);
  const auto before = raw(localstore::catalogCacheKey(base, "acc"));
  ASSERT_EQ(chat("codex").status, 200);

  json::Value incomplete = good;
  incomplete.erase("models");
  json::Value disabled = good;
  disabled["modelTypes"][0]["enabled"] = false;
  json::Value large = good;
  large["padding"] = std::string(32u << 20, 'x');
  PlatformReply hangUp;
  hangUp.hangUp = true;
  const struct {
    std::string name, apiUrl;
    PlatformReply reply;
    std::string error;
  } cases[] = {
      {"http away from this machine", "http://platform.test", jsonReply(200, good.dump()), "invalid platform API URL"},
      {"a query", base + "?a=1", jsonReply(200, good.dump()), "invalid platform API URL"},
      {"user information", "https://me@platform.test", jsonReply(200, good.dump()), "invalid platform API URL"},
      {"server error", base, jsonReply(500, "{}"), "platform catalog returned status 500; cache retained"},
      {"too many requests", base, jsonReply(429, "{}"), "platform catalog returned status 429; cache retained"},
      {"hang-up", base, hangUp, "platform catalog request failed; cache retained"},
      {"not JSON", base, jsonReply(200, "<html>"), "invalid catalog JSON; cache retained"},
      {"not an object", base, jsonReply(200, "[]"), "invalid catalog JSON; cache retained"},
      {"over 32 MiB", base, jsonReply(200, large.dump()), "invalid catalog JSON; cache retained"},
      {"models missing", base, jsonReply(200, incomplete.dump()), "catalog response is incomplete; cache retained"},
      {"disabled category", base, jsonReply(200, disabled.dump()), "catalog group has an unavailable category"},
  };
  for (const auto& tc : cases) {
    platform.clearRequests();
    answerCatalog(tc.reply);
    const Response reply = refresh(tc.apiUrl);
    EXPECT_FALSE(reply.ok) << tc.name;
    EXPECT_EQ(reply.error, tc.error) << tc.name;
    if (tc.error == "invalid platform API URL") {
      EXPECT_TRUE(platform.requests().empty()) << tc.name;
    }
    EXPECT_EQ(raw(localstore::catalogCacheKey(base, "acc")), before) << tc.name;
    EXPECT_EQ(chat("codex").status, 200) << tc.name;
  }
}

TEST_F(CatalogRefreshTest, RefusedAccountsEmptyTheRouterOrWithdrawPlatformChannels) {
  seedAccount({emptyPlan("codex", "openai")}, {{"codex", "openai"}});
  open();
  const std::string base = platform.baseURL();
  const json::Value good = catalog(upstream.baseURL(), "openai", {{"g1", "sk-channel"}});
  const auto signInAgain = [&] {
    storeSession("acc", "t");
    answerCatalog(jsonReply(200, good.dump()));
    ASSERT_TRUE(refresh(base).ok);
    ASSERT_EQ(chat("codex").status, 200);
  };

  // Someone else signed in while the request ran: the answer is not theirs.
  signInAgain();
  platform.route("GET", kCatalogPath, [this](const RecordedRequest&) {
    storeSession("other", "t2");
    return jsonReply(401, "{}");
  });
  EXPECT_EQ(refresh(base).error, "account authentication expired");
  EXPECT_EQ(chat("codex").status, 200);

  signInAgain();
  platform.route("GET", kCatalogPath, [&](const RecordedRequest&) {
    storeSession("acc", "t-new");
    return jsonReply(200, good.dump());
  });
  EXPECT_EQ(refresh(base).error, "account changed during catalog refresh");

  signInAgain();
  answerCatalog(jsonReply(401, "{}"));
  EXPECT_EQ(refresh(base).error, "account authentication expired");
  EXPECT_EQ(chat("codex").status, 503);

  for (const int status : {402, 403, 404, 409}) {
    signInAgain();
    answerCatalog(jsonReply(status, "{}"));
    EXPECT_EQ(refresh(base).error, "platform catalog returned status " + std::to_string(status) + "; cache retained");
    EXPECT_EQ(chat("codex").status, 503) << status;
    const auto snapshot = routing->withRoutes(
        [&](routingplan::RouteTable& t) { return *localstore::catalogSnapshot(*t.store(), base, "acc"); });
    EXPECT_EQ((*snapshot)["groups"], json::Value::array()) << status;
    EXPECT_EQ((*snapshot)["models"], json::Value::array()) << status;
    const auto plans = routing->withRoutes([](routingplan::RouteTable& t) { return *t.routePlansLocked("acc"); });
    ASSERT_EQ(plans.plans[0].candidates.size(), 1u);
    EXPECT_EQ(plans.plans[0].candidates[0].remoteStatus, "unavailable") << status;
    EXPECT_FALSE(plans.plans[0].candidates[0].hasKey) << status;
  }

  storeSession("", "");
  EXPECT_EQ(refresh(base).error, "account authentication required");
}

TEST_F(CatalogRefreshTest, SignOutOrAnotherAccountEmptiesTheRouterANewTokenDoesNot) {
  seedAccount({routedPlan("codex", upstream.baseURL())}, {{"codex", "gpt"}});
  open();
  routing->withRoutes([](routingplan::RouteTable& t) {
    auto routes = *t.routePlansLocked("acc");
    ASSERT_TRUE(t.replaceRoutesLocked("acc", routes.plans, routes.active));
  });
  const auto putSession = [&](const std::string& account, const std::string& token) {
    return ask({{"action", "state_put"},
                {"key", "account_auth_session"},
                {"value", {{"accountId", account}, {"accessToken", token}}}});
  };
  ASSERT_EQ(chat("codex").status, 200);
  ASSERT_TRUE(putSession("acc", "t-refreshed").ok);
  EXPECT_EQ(chat("codex").status, 200);

  const Response foreign = ask({{"action", "state_put"}, {"key", "agent-api-config-cache:codex:other"}, {"value", {{"a", 1}}}});
  EXPECT_EQ(foreign.error, "account changed before configuration commit");
  EXPECT_FALSE(raw("agent-api-config-cache:codex:other"));

  ASSERT_TRUE(putSession("acc", "").ok);
  EXPECT_EQ(chat("codex").status, 503);
  ASSERT_TRUE(routing->ensureAgentProxy("gemini", proxyValue({upstream.baseURL()})));
  ASSERT_TRUE(putSession("other", "t2").ok);  // another account
  EXPECT_EQ(status("gemini").value("running", false), false);
  ASSERT_TRUE(putSession("", "").ok);
  const Response signedOut = ask({{"action", "state_put"}, {"key", "agent-api-config-cache:codex:acc"}, {"value", {{"a", 1}}}});
  EXPECT_EQ(signedOut.error, "account changed before configuration commit");
}

TEST_F(CatalogRefreshTest, LoopRefreshesCategoriesAndTheCatalogOfTheStoredSource) {
  seedAccount({emptyPlan("codex", "openai")}, {{"codex", "openai"}});
  {
    auto store = localstore::Store::open(stateDir / "state.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->put("api_catalog_source", json::Value(platform.baseURL())));
    ASSERT_TRUE((*store)->close());
  }
  open();
  platform.route("GET", "/v1/model-types", [](const RecordedRequest&) {
    return jsonReply(200, R"({"items":[{"key":"openai","displayName":"OpenAI","enabled":true,"models":[{"id":"m","enabled":true}]}]})");
  });
  answerCatalog(jsonReply(503, "{}"));
  RefreshLoop loop(*routing);
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return done();
  };
  EXPECT_TRUE(waitFor([&] { return logged("API catalog refresh failed; retaining previous snapshot"); }));
  EXPECT_FALSE(platform.requestsTo("/v1/model-types").empty());
  EXPECT_TRUE(raw(localstore::modelTypesKey(platform.baseURL())));

  answerCatalog(jsonReply(200, catalog(upstream.baseURL(), "openai", {{"g1", "sk-channel"}}).dump()));
  EXPECT_TRUE(waitFor([&] { return chat("codex").status == 200; }));
}

TEST_F(CatalogRefreshTest, LoopRefreshesManagedConfigurationsOnceTheAgentIsNoLongerBusy) {
  // Plans are refreshed in agent order: "codex" is looked at before "opencode".
  seedAccount({flaggedPlan("codex"), flaggedPlan("opencode")}, {{"codex", "gpt"}, {"opencode", "gpt"}});
  markInstalled(R"({"id":"codex","status":"installed"},{"id":"opencode","status":"installed"})");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  open([released](const Context&, const JobRequest&, const log::StructuredLogger&) {
    released.wait();
    return JobOutcome{json::Value{{"status", "installed"}}, std::nullopt};
  });
  const Response submitted = ask({{"action", "submit"},
                                  {"job", {{"apiUrl", "https://platform.test"}, {"agentId", "codex"}, {"operation", "upgrade"}}}});
  ASSERT_TRUE(submitted.ok) << submitted.error;
  const std::string taskId = submitted.task->value("taskId", "");

  {
    RefreshLoop loop(*routing);
    ASSERT_TRUE(waitConfigured("opencode"));
    // The pass that refreshed opencode skipped codex: its upgrade runs.
    EXPECT_TRUE(stored("codex").configUpdateRequired);
    EXPECT_FALSE(fs::exists(configFile("codex")));
    const json::Value written = json::parse(readFile(configFile("opencode"))).value();
    EXPECT_EQ(written["baseUrl"], routerAddress() + "/agents/opencode");
    EXPECT_EQ(written["apiKey"], "ffuebf-ksxon");
    EXPECT_TRUE(stored("opencode").restartRequired);

    release.set_value();
    ASSERT_TRUE(waitConfigured("codex"));
    EXPECT_TRUE(fs::exists(configFile("codex")));
  }
  const auto task = server->tasks().task(taskId);
  ASSERT_TRUE(task);
  EXPECT_TRUE(isFinalStatus(task->status));
}

TEST_F(CatalogRefreshTest, LoopStartGivesTheRouterTheActivePlansProviders) {
  FakeProvider upstream;
  seedAccount({routedPlan("codex", upstream.baseURL())}, {{"codex", "gpt"}});
  open();
  EXPECT_EQ(chat("codex").status, 503);  // nothing carried yet
  RefreshLoop loop(*routing);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (chat("codex").status != 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(chat("codex").status, 200);
}

}  // namespace
}  // namespace orvane::taskdaemon
