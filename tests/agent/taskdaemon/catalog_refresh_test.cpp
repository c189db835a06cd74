// The daemon's background routing work through the real shared routing: the
// refresh loop's managed configuration passes with the task table's busy
// lookup.

#include <gtest/gtest.h>

#include <future>

#include "shared_routing_fixture.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

using namespace routing_fixture;
using orvane::testing::readFile;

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
    };
  }
};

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
