// The route status of one active plan, with the router's health records
// seeded: the preferred channel, models without a usable channel, and keys
// still pending.

#include "agent/taskdaemon/apirouter/route_status.h"

#include <gtest/gtest.h>

#include "agent/apiproxy/health.h"
#include "common/structured_log.h"

namespace orvane::taskdaemon {
namespace {

routingplan::Candidate platform(std::string id, std::vector<std::string> models, std::string key = "sk") {
  routingplan::Candidate c;
  c.id = std::move(id);
  c.source = "platform";
  c.name = c.id;
  c.baseUrl = "https://upstream.test";
  c.protocol = "openai-responses";
  c.models = std::move(models);
  c.remoteStatus = "ready";
  c.apiKey = std::move(key);
  c.hasKey = !c.apiKey.empty();
  c.secretRef = c.apiKey.empty() ? "" : "sealed";
  return c;
}

routingplan::Plan routed(std::vector<routingplan::Candidate> candidates) {
  routingplan::Plan p;
  p.connectionMode = "routed";
  p.agentId = "codex";
  p.modelType = "gpt";
  p.selectionMode = "follow";
  p.candidates = std::move(candidates);
  p.configUpdateRequired = true;
  return p;
}

// A router carrying the plan whose listed (candidate, model) pairs are in
// back-off.
std::unique_ptr<apiproxy::Runtime> routerWithBackoff(const routingplan::Plan& plan,
                                                     const std::vector<std::pair<std::string, std::string>>& down) {
  apiproxy::Config config;
  config.listenAddress = "127.0.0.1:0";
  config.providers = plan.providers();
  auto made = apiproxy::Runtime::create(log::StructuredLogger::discard(), config);
  EXPECT_TRUE(made) << made.error().message();
  // The records are the router's own; failing requests are what fill them.
  auto& health = const_cast<apiproxy::HealthTable&>((*made)->health());
  for (const auto& [candidate, model] : down) {
    const auto key = apiproxy::healthKey("codex:gpt:" + candidate, model, "openai-responses");
    for (int i = 0; i < apiproxy::kFailureThreshold; ++i) health.failure(key);
  }
  return std::move(*made);
}

TEST(RouteStatus, DirectPlans) {
  routingplan::Candidate own = platform("custom:1", {"m"});
  own.source = "custom";
  routingplan::Plan plan;
  plan.connectionMode = "direct";
  plan.agentId = "codex";
  plan.modelType = "direct";
  plan.restartRequired = true;
  plan.configUpdateRequired = true;
  plan.candidates = {own, own};
  EXPECT_EQ(json::marshal(routeStatus(plan, nullptr)),
            R"({"apiAlertStatus":"","configUpdateRequired":false,"connectionMode":"direct","credentialsPending":false,)"
            R"("preferred":null,"restartRequired":true,"unavailableModels":[]})");

  plan.candidates = {own};
  const json::Value status = routeStatus(plan, nullptr);
  const json::Value& preferred = status.at("preferred");
  EXPECT_EQ(preferred.value("id", ""), "custom:1");
  EXPECT_TRUE(preferred.value("hasKey", false));
  EXPECT_FALSE(preferred.contains("apiKey"));
  EXPECT_FALSE(preferred.contains("secretRef"));
}

TEST(RouteStatus, RoutedPlans) {
  struct Case {
    std::string name;
    routingplan::Plan plan;
    std::vector<std::pair<std::string, std::string>> down;  // nullopt router when empty and !running
    bool running;
    std::string alert;
    std::string preferred;  // candidate id, empty for null
    bool pending;
    std::vector<std::string> unavailable;
  };
  const std::vector<Case> cases = {
      {"key still pending", routed({platform("a", {"m1"}, "")}), {}, true, "", "a", true, {}},
      {"all in back-off", routed({platform("a", {"m1", "m2"}), platform("b", {"m2"})}),
       {{"a", "m1"}, {"a", "m2"}, {"b", "m2"}}, true, "unavailable", "", false, {"m1", "m2"}},
      {"same plan, no router", routed({platform("a", {"m1", "m2"}), platform("b", {"m2"})}), {}, false, "", "a",
       false, {}},
      {"first channel down, second serves", routed({platform("a", {"m1"}), platform("b", {"m1"})}),
       {{"a", "m1"}}, true, "", "b", false, {}},
      {"one model served by nobody", routed({platform("a", {"m1"}), platform("b", {"m3"})}), {{"b", "m3"}}, true,
       "partial", "a", false, {"m3"}},
      {"a pending model is not unavailable", routed({platform("a", {"m1"}), platform("b", {"m3"}, "")}),
       {}, true, "", "a", true, {}},
  };
  for (const auto& tc : cases) {
    std::unique_ptr<apiproxy::Runtime> router;
    if (tc.running) router = routerWithBackoff(tc.plan, tc.down);
    const json::Value status = routeStatus(tc.plan, router.get());
    EXPECT_FALSE(status.contains("connectionMode")) << tc.name;
    EXPECT_EQ(status.at("apiAlertStatus"), tc.alert) << tc.name;
    EXPECT_EQ(status.at("credentialsPending"), tc.pending) << tc.name;
    EXPECT_EQ(status.at("unavailableModels"), json::Value(tc.unavailable)) << tc.name;
    EXPECT_EQ(status.at("configUpdateRequired"), true) << tc.name;
    const json::Value& preferred = status.at("preferred");
    EXPECT_EQ(preferred.is_null() ? "" : preferred.value("id", ""), tc.preferred) << tc.name;
    if (!preferred.is_null()) {
      EXPECT_FALSE(preferred.contains("apiKey")) << tc.name;
      EXPECT_FALSE(preferred.contains("secretRef")) << tc.name;
    }
  }
}

}  // namespace
}  // namespace orvane::taskdaemon
