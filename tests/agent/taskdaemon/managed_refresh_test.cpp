// The daemon's own run of an agent's configuration generator against a real
// state database and real bash generators: which plans are refreshed, what a
// kept run stores, and how a run whose plan or account changed meanwhile is
// rolled back.

#include "agent/taskdaemon/apirouter/managed_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/localstore/account_session.h"
#include "agent/localstore/store.h"
#include "shared_routing_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::readFile;
using routingplan::Plan;

// Members are public: the cases below change the fixture's state from their tables.
class ManagedRefreshTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto opened = localstore::Store::open(dir_ / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    table_ = std::make_unique<routingplan::RouteTable>(store_.get());
    signIn("t");
    ASSERT_TRUE(store_->putAgentSnapshots(
        R"({"items":[{"id":"codex","status":"installed"},{"id":"claude","status":"not-installed"}]})"));
  }

  void signIn(const std::string& token) {
    auto session = localstore::sealAuthSession(*store_, R"({"accountId":"acc","accessToken":")" + token + R"("})");
    ASSERT_TRUE(session);
    ASSERT_TRUE(store_->putRaw("account_auth_session", *session));
  }

  // A flagged, active, routed plan whose generator copies its parameters
  // into the agent's configuration file, after `before` ran.
  Plan flaggedPlan(const std::string& agent, const std::string& before = "") const {
    const routingplan::Candidate c =
        routing_fixture::readyPlatformCandidate(agent, "https://api.example.test", {"m1", "m2"});
    Plan p;
    p.connectionMode = "routed";
    p.agentId = agent;
    p.modelType = "gpt";
    p.selectionMode = "follow";
    p.candidates = {c};
    p.revision = "r1";
    p.interpreter = "shell";
    p.script = before + "Write-OrvaneConfigFile '" + config_.string() + "' \"$(cat \"$ORVANE_CONFIG_PARAMETERS\")\"\n" +
               "if [ -e '" + (dir_ / "go").string() + ".wait' ]; then while [ ! -e '" + (dir_ / "go").string() +
               "' ]; do sleep 0.02; done; fi\n";
    p.configModelsHash = "old";
    p.configUpdateRequired = true;
    return p;
  }

  void store(std::vector<Plan> plans, const routingplan::ActiveMap& active) {
    const std::lock_guard lock(mu_);
    ASSERT_TRUE(table_->replaceRoutesLocked("acc", std::move(plans), active));
  }

  Plan stored(const std::string& agent) {
    const std::lock_guard lock(mu_);
    auto routes = table_->routePlansLocked("acc");
    EXPECT_TRUE(routes);
    for (const Plan& p : routes->plans)
      if (p.agentId == agent) return p;
    ADD_FAILURE() << "no plan of " << agent;
    return {};
  }

  ManagedRouteRefresh refresh(std::function<bool(std::string_view)> busy = nullptr) {
    ManagedRefreshOptions options;
    options.agentBusy = std::move(busy);
    options.router = [] { return routingplan::RouterAccess{"http://127.0.0.1:5", "router-key"}; };
    options.generator.tempRoot = dir_.path();
    return ManagedRouteRefresh(*store_, mu_, *table_, options, log::StructuredLogger([this](std::string_view line) {
                                 const std::lock_guard lock(logMu_);
                                 logLines_.emplace_back(line);
                                 return Status{};
                               }));
  }

  const orvane::testing::TempDir dir_;
  const fs::path config_ = dir_ / "agent" / "config.json";
  std::unique_ptr<localstore::Store> store_;
  std::mutex mu_;
  std::unique_ptr<routingplan::RouteTable> table_;
  std::mutex logMu_;
  std::vector<std::string> logLines_;
};

TEST_F(ManagedRefreshTest, KeptRunWritesTheConfigurationAndAsksForARestart) {
  fs::create_directories(config_.parent_path());
  const Plan plan = flaggedPlan("codex");
  store({plan}, {{"codex", "gpt"}});
  refresh().run(Context::background());

  const json::Value written = json::parse(readFile(config_)).value();
  EXPECT_EQ(written["baseUrl"], "http://127.0.0.1:5/agents/codex");
  EXPECT_EQ(written["apiKey"], "router-key");
  EXPECT_EQ(written["models"], (json::Value{"m1", "m2"}));
  const Plan after = stored("codex");
  EXPECT_FALSE(after.configUpdateRequired);
  EXPECT_TRUE(after.restartRequired);
  EXPECT_EQ(after.configModelsHash, routingplan::routeModelHash(plan));
  EXPECT_TRUE(table_->routePending.empty());
  // Nothing of the transaction stays behind.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("orvane-route-config-")) << entry.path();
}

TEST_F(ManagedRefreshTest, PlansThatAreNotDueOrWhoseAgentIsBusyAreLeftAlone) {
  fs::create_directories(config_.parent_path());
  const struct {
    const char* name;
    std::function<void(Plan&, routingplan::ActiveMap&)> change;
    bool busy = false;
    bool pending = false;
    bool signedOut = false;
  } cases[] = {
      {"agent not installed", [](Plan& p, routingplan::ActiveMap& a) { p.agentId = "claude"; a = {{"claude", "gpt"}}; }},
      {"agent without snapshot", [](Plan& p, routingplan::ActiveMap& a) { p.agentId = "gemini"; a = {{"gemini", "gpt"}}; }},
      {"direct plan", [](Plan& p, routingplan::ActiveMap&) { p.connectionMode = "direct"; }},
      {"not the active plan", [](Plan&, routingplan::ActiveMap& a) { a = {{"codex", "claude"}}; }},
      {"not flagged", [](Plan& p, routingplan::ActiveMap&) { p.configUpdateRequired = false; }},
      {"no script", [](Plan& p, routingplan::ActiveMap&) { p.script.clear(); }},
      {"no models", [](Plan& p, routingplan::ActiveMap&) { p.candidates[0].remoteStatus = "unavailable"; }},
      {"task running", [](Plan&, routingplan::ActiveMap&) {}, true},
      {"configuration pending", [](Plan&, routingplan::ActiveMap&) {}, false, true},
      {"nobody signed in", [](Plan&, routingplan::ActiveMap&) {}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan = flaggedPlan("codex");
    routingplan::ActiveMap active{{"codex", "gpt"}};
    c.change(plan, active);
    store({plan}, active);
    if (c.pending) {
      auto old = std::make_shared<routingplan::RoutePending>();
      old->account = "acc";
      old->plan = plan;
      table_->routePending["desktop"] = old;
    }
    if (c.signedOut) {
      ASSERT_TRUE(store_->putRaw("account_auth_session", ""));
    }
    refresh([&](std::string_view agent) { return c.busy && agent == "codex"; }).run(Context::background());
    EXPECT_FALSE(fs::exists(config_));
    EXPECT_EQ(stored(plan.agentId), plan);
    table_->routePending.clear();
    signIn("t");
  }
}

TEST_F(ManagedRefreshTest, FailingGeneratorLeavesThePlanFlagged) {
  const Plan plan = flaggedPlan("codex", "mkdir -p '" + config_.parent_path().string() + "'\n");
  Plan failing = plan;
  failing.script += "exit 4\n";
  store({failing}, {{"codex", "gpt"}});
  refresh().run(Context::background());
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_TRUE(stored("codex").configUpdateRequired);
  EXPECT_TRUE(table_->routePending.empty());
}

// A PowerShell generator on a machine without pwsh is reported once and not
// tried again on every pass; once pwsh is on PATH (a stand-in here) the
// daemon runs it as the desktop would.
TEST_F(ManagedRefreshTest, AGeneratorThatCannotRunIsReportedOnceUntilPathChanges) {
  Plan plan = flaggedPlan("codex");
  plan.interpreter = "powershell";
  plan.script = "Write-OrvaneConfigFile -Path x -Content y";
  store({plan}, {{"codex", "gpt"}});
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const orvane::testing::ScopedEnv path("PATH", bin.c_str());
  ManagedRouteRefresh daemonRefresh = refresh();
  for (int pass = 0; pass < 3; ++pass) daemonRefresh.run(Context::background());
  ASSERT_EQ(logLines_.size(), 1u);
  EXPECT_NE(logLines_[0].find("Configuration generator failed"), std::string::npos) << logLines_[0];
  EXPECT_NE(logLines_[0].find("PowerShell"), std::string::npos) << logLines_[0];
  EXPECT_TRUE(stored("codex").configUpdateRequired);

  orvane::testing::writeFile(bin / "pwsh", "#!/bin/bash\necho \"$@\" > '" + (dir_ / "pwsh-ran").string() + "'\n");
  fs::permissions(bin / "pwsh", fs::perms::owner_all);
  const orvane::testing::ScopedEnv withPwsh("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  daemonRefresh.run(Context::background());
  EXPECT_TRUE(readFile(dir_ / "pwsh-ran").starts_with("-NoProfile -NonInteractive -File ")) << readFile(dir_ / "pwsh-ran");
  EXPECT_FALSE(stored("codex").configUpdateRequired);
  EXPECT_EQ(logLines_.size(), 1u);
}

// The generator waits for the test, which changes the plan or the account
// while it runs; the run's files are rolled back and the plan stays flagged.
TEST_F(ManagedRefreshTest, ChangesWhileTheGeneratorRunsRollTheRunBack) {
  const struct {
    const char* name;
    std::function<void(ManagedRefreshTest&)> change;
    std::string extra;  // more generator text before the wait
    bool rollbackFails = false;
  } cases[] = {
      {"plan's models changed",
       [](ManagedRefreshTest& t) {
         Plan changed = t.stored("codex");
         changed.candidates[0].models = {"m3"};
         t.store({changed}, {{"codex", "gpt"}});
       },
       "", false},
      {"signed out", [](ManagedRefreshTest& t) { ASSERT_TRUE(t.store_->putRaw("account_auth_session", "")); }, "",
       false},
      {"another token", [](ManagedRefreshTest& t) { t.signIn("t2"); }, "", false},
      {"broken journal",
       [](ManagedRefreshTest& t) { t.signIn("t2"); },
       "printf 'a\\tb\\tc\\n' >> \"$ORVANE_CONFIG_TRANSACTION/journal\"\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_.parent_path());
    fs::create_directories(config_.parent_path());
    orvane::testing::writeFile(config_, "before");
    orvane::testing::writeFile(dir_ / "go.wait", "");
    signIn("t");
    logLines_.clear();
    Plan plan = flaggedPlan("codex");
    plan.script = c.extra + plan.script;
    store({plan}, {{"codex", "gpt"}});

    auto pass = refresh();
    std::thread running([&] { pass.run(Context::background()); });
    // The configuration is written and a pending record is filed meanwhile.
    while (readFile(config_) == "before") std::this_thread::sleep_for(10ms);
    {
      const std::lock_guard lock(mu_);
      EXPECT_EQ(table_->routePending.size(), 1u);
    }
    c.change(*this);
    orvane::testing::writeFile(dir_ / "go", "");
    running.join();

    EXPECT_TRUE(table_->routePending.empty());
    if (c.rollbackFails) {
      ASSERT_EQ(logLines_.size(), 1u);
      EXPECT_NE(logLines_[0].find("Configuration journal recovery failed; backup retained"), std::string::npos);
      EXPECT_NE(logLines_[0].find("codex"), std::string::npos);
      EXPECT_NE(logLines_[0].find("invalid configuration journal"), std::string::npos);
    } else {
      EXPECT_EQ(readFile(config_), "before");
      EXPECT_TRUE(logLines_.empty());
    }
    signIn("t");
    EXPECT_TRUE(stored("codex").configUpdateRequired);
    fs::remove(dir_ / "go");
    fs::remove(dir_ / "go.wait");
  }
}

TEST_F(ManagedRefreshTest, StillCurrentNeedsTheSameActivePlanInEveryMember) {
  const Plan plan = flaggedPlan("codex");
  store({plan}, {{"codex", "gpt"}});
  const std::lock_guard lock(mu_);
  EXPECT_TRUE(managedRouteStillCurrentLocked(*table_, "acc", plan));
  Plan other = plan;
  other.candidates[0].models.push_back("m3");
  EXPECT_FALSE(managedRouteStillCurrentLocked(*table_, "acc", other));
  EXPECT_FALSE(managedRouteStillCurrentLocked(*table_, "another", plan));
  ASSERT_TRUE(table_->replaceRoutesLocked("acc", {plan}, {}));
  EXPECT_FALSE(managedRouteStillCurrentLocked(*table_, "acc", plan));
}

}  // namespace
}  // namespace orvane::taskdaemon
