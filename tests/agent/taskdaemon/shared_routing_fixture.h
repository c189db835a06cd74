#pragma once
// One daemon with the real shared routing in this process: the router on a
// free port, a runner that runs the before-install hook, an injected clock
// for pending configurations, and the signed-in account with its plans
// seeded before the daemon opens.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/localstore/account_session.h"
#include "agent/localstore/store.h"
#include "agent/taskdaemon/apirouter/shared_routing.h"
#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/tasks/tasks.h"
#include "support/fake_provider.h"
#include "support/raw_db.h"
#include "support/router_client.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon::routing_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apiproxy::testing::call;
using orvane::testing::FakeProvider;

inline constexpr const char* kResponsesBody = R"({"model":"m","input":"hi"})";
inline const std::map<std::string, std::string> kAgentKey = {{"Authorization", "Bearer ffuebf-ksxon"}};

// An agent's own list as the desktop sends it.
inline json::Value proxyValue(const std::vector<std::string>& baseUrls, std::int64_t timeoutMs = 0) {
  apiproxy::Config config;
  config.listenAddress = "0.0.0.0:1";  // never used: the daemon decides
  config.authToken = "ignored";
  config.requestTimeoutMs = timeoutMs;
  for (std::size_t i = 0; i < baseUrls.size(); ++i) {
    auto provider = apiproxy::testing::makeProvider("own-" + std::to_string(i), baseUrls[i]);
    provider.priority = static_cast<int>(i);
    provider.models = {"m"};
    config.providers.push_back(provider);
  }
  return apiproxy::toJson(config);
}

// The platform's channel g1 of platform p1, ready, with its key, speaking
// the agent's protocol.
inline routingplan::Candidate readyPlatformCandidate(const std::string& agent, const std::string& baseUrl,
                                                     std::vector<std::string> models = {"m"}) {
  routingplan::Candidate c;
  c.id = "platform:p1:g1";
  c.source = "platform";
  c.platformId = "p1";
  c.groupId = "g1";
  c.name = "g1";
  c.baseUrl = baseUrl;
  c.protocol = std::string(routingplan::protocolFor(agent));
  c.models = std::move(models);
  c.remoteStatus = "ready";
  c.apiKey = "sk-platform";
  c.hasKey = true;
  return c;
}

inline routingplan::Plan routedPlan(const std::string& agent, const std::string& baseUrl) {
  const routingplan::Candidate c = readyPlatformCandidate(agent, baseUrl);
  routingplan::Plan p;
  p.connectionMode = "routed";
  p.agentId = agent;
  p.modelType = "gpt";
  p.selectionMode = "follow";
  p.candidates = {c};
  p.revision = "r1";
  return p;
}

class SharedRoutingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server) (void)server->close();
  }

  // Opens the daemon with the shared router on a free port; `runner`
  // defaults to one that runs the before-install hook and succeeds.
  void open(Runner runner = nullptr) {
    if (!runner) {
      runner = [](const Context& ctx, const JobRequest& job, const log::StructuredLogger&) {
        if (job.beforeInstall) {
          if (auto hooked = job.beforeInstall(ctx); !hooked) return JobOutcome{json::Value(), hooked.error()};
        }
        return JobOutcome{json::Value{{"status", "installed"}}, std::nullopt};
      };
    }
    SharedRoutingOptions options;
    options.listenAddress = "127.0.0.1:0";
    options.logger = log::StructuredLogger::discard();
    options.clock = [offset = offset] { return base + std::chrono::minutes(offset->load()); };
    if (configure) configure(options);
    ServerOptions serverOptions;
    serverOptions.routing = [this, options](localstore::Store& store) {
      auto made = std::make_unique<SharedRouting>(store, options);
      routing = made.get();
      return made;
    };
    auto made = Server::newWithVersion(stateDir, std::move(runner), "", std::move(serverOptions));
    ASSERT_TRUE(made) << made.error().message();
    server = *made;
    ASSERT_TRUE(routing->startManagedAPIProxy(Context::background()));
  }

  // Seeds the signed-in account and its plans before the daemon opens.
  void seedAccount(const std::vector<routingplan::Plan>& plans, const routingplan::ActiveMap& active) {
    auto store = localstore::Store::open(stateDir / "state.db");
    ASSERT_TRUE(store) << store.error().message();
    auto session = localstore::sealAuthSession(**store, R"({"accountId":"acc","accessToken":"t"})");
    ASSERT_TRUE(session);
    ASSERT_TRUE((*store)->putRaw("account_auth_session", *session));
    std::vector<json::Value> rows;
    for (const auto& plan : plans) rows.push_back(routingplan::toJson(plan));
    ASSERT_TRUE((*store)->replaceRoutes("acc", rows, active));
    ASSERT_TRUE((*store)->close());
  }

  Response ask(json::Value request) {
    request["version"] = 17;
    auto decoded = decodeRequest(request);
    EXPECT_TRUE(decoded) << decoded.error().message();
    return server->handle(*decoded);
  }
  Response ensure(const std::string& agent, json::Value proxy) {
    return ask({{"action", "agent_proxy_ensure"}, {"agentId", agent}, {"proxy", std::move(proxy)}});
  }
  json::Value status(const std::string& agent) {
    const Response reply = ask({{"action", "agent_proxy_status"}, {"agentId", agent}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value.value_or(json::Value());
  }
  std::string routerAddress() {
    return routing->withRoutes([](routingplan::RouteTable& t) { return t.apiRouter->address; });
  }
  apiproxy::testing::Reply chat(const std::string& agent) {
    return call(routerAddress() + "/agents/" + agent + "/v1/responses", "POST", kResponsesBody, kAgentKey);
  }

  // Installs the agent and waits for the task's end.
  Task install(const std::string& agent) {
    const Response reply = ask({{"action", "submit"},
                                {"job", {{"apiUrl", "https://platform.test"}, {"agentId", agent}, {"operation", "install"}}}});
    EXPECT_TRUE(reply.ok) << reply.error;
    const std::string id = reply.task ? reply.task->value("taskId", "") : "";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto task = server->tasks().task(id);
      if (task && isFinalStatus(task->status)) return *task;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "task " << id << " did not end";
    return {};
  }

  orvane::testing::TempDir dir;
  fs::path stateDir = dir.path() / "state";
  std::shared_ptr<Server> server;
  SharedRouting* routing = nullptr;
  // Changes the routing's options before open() builds it.
  std::function<void(SharedRoutingOptions&)> configure;
  inline static const auto base = routingplan::Clock::now();
  std::shared_ptr<std::atomic<int>> offset = std::make_shared<std::atomic<int>>(0);  // minutes
};

}  // namespace orvane::taskdaemon::routing_fixture
