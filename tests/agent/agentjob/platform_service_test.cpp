// The job runner's catalog lookup and plan resolution through the real
// platform client, against a loopback platform service that goes away.

#include <gtest/gtest.h>

#include <optional>

#include "agent/agentjob/job_catalog.h"
#include "agent/agentjob/runtime_plan_resolution.h"
#include "agent/platformclient/client.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

using platformclient::Client;

class PlatformServiceTest : public ::testing::Test {
 protected:
  PlatformServiceTest() {
    auto config = testing::runtimeConfigDocument("codex", "linux-x64");
    for (const char* operation : {"install", "upgrade"}) {
      auto workflow = config["workflows"][0];
      workflow["workflowId"] = std::string("wf-") + operation;
      workflow["operation"] = operation;
      config["workflows"].push_back(workflow);
    }
    platform->publish("/v1/agents/codex/runtime-config", config.dump(), "\"r1\"");
    platform->route("GET", "/v1/agents/catalog", [](const testing::RecordedRequest&) {
      return testing::jsonReply(200, testing::catalogAnswer({testing::catalogEntryDocument("codex", {"linux"})}));
    });
  }

  testing::TempDir dir;
  const testing::ScopedEnv env{{{"XDG_CACHE_HOME", dir.path().string()}, {"ORVANE_CATALOG_CACHE", std::nullopt}}};
  std::optional<testing::FakePlatform> platform{std::in_place};
  const std::string api = platform->baseURL();
  std::unique_ptr<Client> client = Client::create(api).value();
  const HostFacts host{[] { return std::string("6.1.0"); }, [](const Context&) {
                         npmrunner::RuntimeEnvironment env;
                         env.node.version = "v20.0.0";
                         env.npm.version = "10.0.0";
                         return env;
                       }};
  const log::StructuredLogger log = log::StructuredLogger::discard();
};

TEST_F(PlatformServiceTest, PlanResolutionOnlineThenFromTheCache) {
  const Context ctx = Context::background();
  // An upgrade never asks the service: with nothing cached it fails.
  auto upgrade = resolveRuntimeWorkflowPlan(ctx, *client, host, "codex", "linux-x64", "upgrade", log);
  ASSERT_FALSE(upgrade.has_value());
  EXPECT_TRUE(upgrade.error().message().starts_with("load published runtime config: load cached Agent runtime config: "))
      << upgrade.error().message();
  EXPECT_TRUE(platform->requests().empty());

  auto install = resolveRuntimeWorkflowPlan(ctx, *client, host, "codex", "linux-x64", "install", log);
  ASSERT_TRUE(install.has_value()) << install.error().message();
  EXPECT_EQ(install->workflow->workflowId, "wf-install");
  ASSERT_EQ(platform->requests().size(), 1u);
  EXPECT_EQ(platform->requests()[0].target,
            "/v1/agents/codex/runtime-config?arch=amd64&nodeVersion=v20.0.0&npmVersion=10.0.0&osVersion=6.1.0"
            "&platform=linux-x64");

  platform.reset();  // the service is gone
  upgrade = resolveRuntimeWorkflowPlan(ctx, *client, host, "codex", "linux-x64", "upgrade", log);
  ASSERT_TRUE(upgrade.has_value()) << upgrade.error().message();
  EXPECT_EQ(upgrade->workflow->workflowId, "wf-upgrade");
  // An install falls back to the cached configuration as well.
  install = resolveRuntimeWorkflowPlan(ctx, *client, host, "codex", "linux-x64", "install", log);
  ASSERT_TRUE(install.has_value()) << install.error().message();
}

TEST_F(PlatformServiceTest, CatalogLookupOnlineThenFromTheCache) {
  const Context ctx = Context::background();
  auto online = listCatalog(ctx, *client, api, "linux-x64");
  ASSERT_TRUE(online.has_value()) << online.error().message();
  ASSERT_EQ(online->size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(catalogCachePath(api, "linux-x64")));

  platform.reset();
  auto offline = listCatalog(ctx, *client, api, "linux-x64");
  ASSERT_TRUE(offline.has_value()) << offline.error().message();
  EXPECT_EQ((*offline)[0].agentId, "codex");
  // Another platform key has no cache of its own.
  EXPECT_FALSE(listCatalog(ctx, *client, api, "linux-arm64").has_value());
}

}  // namespace
}  // namespace orvane::agentjob
