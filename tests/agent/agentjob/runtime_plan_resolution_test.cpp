#include "agent/agentjob/runtime_plan_resolution.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "agent/agentjob/job_catalog.h"
#include "agent/platformclient/cache_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

using platformclient::AgentCatalogEntry;
using platformclient::PlatformLookups;
using platformclient::RuntimeConfig;
using platformclient::RuntimeConfigQuery;

// The platform client in memory: what the service publishes while it is
// online, and the cache files a refresh leaves behind.
class FakePlatform final : public PlatformLookups {
 public:
  bool online = true;
  std::map<std::string, RuntimeConfig> published;  // by agent
  std::map<std::string, RuntimeConfig> cached;     // by agent
  std::vector<AgentCatalogEntry> catalog;
  std::vector<RuntimeConfigQuery> queries;
  std::vector<std::string> catalogCachePaths;
  int requestsSent = 0;

  Result<std::vector<AgentCatalogEntry>> listAgentCatalogCached(const Context&, std::string_view,
                                                                const std::string& cachePath) override {
    catalogCachePaths.push_back(cachePath);
    if (!online) return fail("dial tcp: connection refused");
    return catalog;
  }

  Result<RuntimeConfig> getRuntimeConfigCached(const Context&, const RuntimeConfigQuery& query) override {
    queries.push_back(query);
    const auto fromCache = [&]() -> Result<RuntimeConfig> {
      const auto hit = cached.find(query.agentId);
      if (hit == cached.end()) return fail("open runtime-config cache: no such file or directory");
      return hit->second;
    };
    if (!query.refresh) {
      auto config = fromCache();
      if (!config) return fail(Error("load cached Agent runtime config: " + config.error().message()));
      return config;
    }
    ++requestsSent;
    const auto answer = published.find(query.agentId);
    if (!online || answer == published.end()) {
      if (auto config = fromCache()) return config;
      return fail(online ? "platform API not_found: no such agent (HTTP 404)" : "dial tcp: connection refused");
    }
    cached[query.agentId] = answer->second;
    return answer->second;
  }
};

// Node.js and npm found; no Python, no uv.
npmrunner::RuntimeEnvironment foundEnvironment() {
  npmrunner::RuntimeEnvironment env;
  env.node = {true, "/opt/node/bin/node", "v20.11.0", true};
  env.npm = {true, "/usr/bin/npm", "10.2.4", true};
  env.npmGlobalPrefix = "/home/u/.npm-global";
  env.pathEntryCount = 4;
  env.pathUsable = true;
  env.conflicts = {{"node_npm_path_mismatch", "warning", {"/opt/node/bin/node", "/usr/bin/npm"},
                    "Node.js and npm resolve from different directories"},
                   {"path_duplicates", "warning", {}, "PATH contains duplicate directories"}};
  return env;
}

HostFacts host() {
  return HostFacts{[] { return std::string("6.1.0"); }, [](const Context&) { return foundEnvironment(); }};
}

RuntimeConfig publishedConfig(std::string revision) {
  RuntimeConfig c;
  c.agentId = "codex";
  c.platform = "linux-x64";
  c.supported = true;
  c.configRevision = std::move(revision);
  c.effectiveConfig = json::Value{{"systemRequirements", json::Value::object()}};
  for (const char* operation : {"install", "upgrade", "uninstall"}) {
    platformclient::RuntimeWorkflow w;
    w.workflowId = std::string(operation) + "-" + c.configRevision;
    w.operation = operation;
    w.platform = "linux";
    w.enabled = true;
    c.workflows.push_back(w);
  }
  platformclient::RuntimeScript script;
  script.scriptId = "s";
  script.interpreter = "shell";
  script.content = "true";
  c.scripts = {script};
  return c;
}

Result<platformclient::RuntimeExecutionPlan> resolve(FakePlatform& platform, std::string_view operation,
                                                     const log::StructuredLogger& log = log::StructuredLogger::discard()) {
  return resolveRuntimeWorkflowPlan(Context::background(), platform, host(), "codex", "linux-x64", operation, log);
}

TEST(ResolveRuntimeWorkflowPlanTest, InstallRefreshesWithThisMachinesFacts) {
  FakePlatform platform;
  platform.published["codex"] = publishedConfig("r1");

  auto plan = resolve(platform, " Install ");
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->workflow->workflowId, "install-r1");
  ASSERT_EQ(plan->scripts.size(), 1u);

  ASSERT_EQ(platform.queries.size(), 1u);
  const auto& query = platform.queries[0];
  EXPECT_TRUE(query.refresh);
  EXPECT_EQ(query.agentId, "codex");
  EXPECT_EQ(query.platform, "linux-x64");
  EXPECT_EQ(query.osVersion, "6.1.0");
  EXPECT_EQ(query.agentVersion, "");
  EXPECT_EQ(query.architecture, "amd64");
  EXPECT_EQ(query.versions.nodeVersion, "v20.11.0");
  EXPECT_EQ(query.versions.npmVersion, "10.2.4");
  EXPECT_FALSE(query.target.has_value());
}

// The job's log carries what the inspection found: missing tools as
// findings, each problem as a warning of its own, nothing as an error.
TEST(ResolveRuntimeWorkflowPlanTest, LogsTheInspectionsFindings) {
  FakePlatform platform;
  platform.published["codex"] = publishedConfig("r1");
  std::vector<json::Value> records;
  const log::StructuredLogger log([&records](std::string_view line) -> Status {
    records.push_back(json::parse(line).value());
    return {};
  });
  ASSERT_TRUE(resolve(platform, "install", log).has_value());

  ASSERT_EQ(records.size(), 3u);
  const json::Value& found = records[0];
  EXPECT_EQ(found["level"], "INFO");
  EXPECT_EQ(found["msg"], "runtime environment inspected");
  const json::Value want = json::parse(R"({"nodeFound":true,"nodePath":"/opt/node/bin/node","nodeVersion":"v20.11.0",
      "npmFound":true,"npmPath":"/usr/bin/npm","npmVersion":"10.2.4",
      "pythonFound":false,"pythonPath":"","pythonVersion":"","uvFound":false,"uvPath":"","uvVersion":"",
      "npmPrefix":"/home/u/.npm-global","pathEntries":4,"pathUsable":true,"conflicts":2})").value();
  for (const auto& [key, value] : want.items()) EXPECT_EQ(found.value(key, json::Value()), value) << key;

  EXPECT_EQ(records[1]["level"], "WARN");
  EXPECT_EQ(records[1]["msg"], "Node.js and npm resolve from different directories");
  EXPECT_EQ(records[1]["code"], "node_npm_path_mismatch");
  EXPECT_EQ(records[1]["severity"], "warning");
  EXPECT_EQ(records[1]["paths"], "/opt/node/bin/node, /usr/bin/npm");
  EXPECT_EQ(records[2]["code"], "path_duplicates");
  EXPECT_EQ(records[2]["paths"], "");
}

TEST(ResolveRuntimeWorkflowPlanTest, UpgradeAndUninstallWorkFromTheCacheOffline) {
  FakePlatform platform;
  platform.published["codex"] = publishedConfig("r1");
  ASSERT_TRUE(resolve(platform, "install").has_value());
  platform.published["codex"] = publishedConfig("r2");  // a newer release the jobs must not pick up
  platform.online = false;

  for (const std::string operation : {"upgrade", "uninstall"}) {
    auto plan = resolve(platform, operation);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->workflow->workflowId, operation + "-r1");
    EXPECT_FALSE(platform.queries.back().refresh);
  }
  EXPECT_EQ(platform.requestsSent, 1);

  // An install while offline falls back to the same cache.
  auto install = resolve(platform, "install");
  ASSERT_TRUE(install.has_value()) << install.error().message();
  EXPECT_EQ(install->workflow->workflowId, "install-r1");
}

TEST(ResolveRuntimeWorkflowPlanTest, UpgradeWithoutCacheFailsWithoutARequest) {
  FakePlatform platform;
  platform.published["codex"] = publishedConfig("r1");
  auto plan = resolve(platform, "upgrade");
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(),
            "load published runtime config: load cached Agent runtime config: open runtime-config cache: no such file "
            "or directory");
  EXPECT_EQ(platform.requestsSent, 0);
}

struct RefusalCase {
  std::string name;
  std::function<void(RuntimeConfig&)> change;
  std::string operation;
  std::string want;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ResolveRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ResolveRefusalTest, RefusesAsTheTableSays) {
  const auto& tc = GetParam();
  FakePlatform platform;
  RuntimeConfig config = publishedConfig("r1");
  tc.change(config);
  platform.published["codex"] = config;
  platform.cached["codex"] = config;
  auto plan = resolve(platform, tc.operation);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(), tc.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveRefusalTest,
    ::testing::Values(
        RefusalCase{"not supported, whatever its workflows",
                    [](RuntimeConfig& c) {
                      c.supported = false;
                      c.supportReason = "needs glibc 2.38";
                    },
                    "install", "Agent 不支持当前系统"},
        RefusalCase{"effective configuration null", [](RuntimeConfig& c) { c.effectiveConfig = json::Value(); },
                    "install", "published runtime config is empty"},
        RefusalCase{"effective configuration absent", [](RuntimeConfig& c) { c.effectiveConfig.reset(); }, "install",
                    "published runtime config is empty"},
        RefusalCase{"no workflows", [](RuntimeConfig& c) { c.workflows.clear(); }, "install",
                    "published runtime config has no workflow for install on platform linux-x64"},
        RefusalCase{"only a disabled workflow",
                    [](RuntimeConfig& c) {
                      c.workflows.resize(1);
                      c.workflows[0].enabled = false;
                    },
                    "install", "published runtime config has no workflow for install on platform linux-x64"},
        RefusalCase{"operation named as passed", [](RuntimeConfig&) {}, " Install-Now",
                    "published runtime config has no workflow for  Install-Now on platform linux-x64"}));

TEST(ResolveRuntimeWorkflowPlanTest, FetchFailureWithoutCacheIsWrapped) {
  FakePlatform platform;
  platform.online = false;
  auto plan = resolve(platform, "install");
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(), "load published runtime config: dial tcp: connection refused");
}

// Sets an environment variable for one test and restores it after.
using orvane::testing::ScopedEnv;

TEST(JobCatalogTest, CacheFileFollowsTheEnvironmentOverride) {
  const orvane::testing::TempDir dir;
  const ScopedEnv userCache("XDG_CACHE_HOME", dir.path().c_str());
  const std::string defaultPath = platformclient::defaultCatalogCachePath("https://api.example/", "linux-x64");
  EXPECT_EQ(std::filesystem::path(defaultPath).parent_path(), dir.path() / "Orvane" / "catalog");

  {
    const ScopedEnv override(kCatalogCacheVariable.data(), (dir.path() / "jobs").c_str());
    EXPECT_EQ(catalogCachePath("https://api.example", "linux-x64"), (dir.path() / "jobs" / "catalog.json").string());
  }
  {
    const ScopedEnv blank(kCatalogCacheVariable.data(), " \t ");
    EXPECT_EQ(catalogCachePath("https://api.example", "linux-x64"), defaultPath);
  }
  const ScopedEnv unset(kCatalogCacheVariable.data(), nullptr);
  EXPECT_EQ(catalogCachePath("https://api.example", "linux-x64"), defaultPath);

  FakePlatform platform;
  platform.catalog.resize(1);
  platform.catalog[0].agentId = "codex";
  auto entries = listCatalog(Context::background(), platform, "https://api.example", "linux-x64");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(platform.catalogCachePaths, std::vector<std::string>{defaultPath});
}

TEST(JobCatalogTest, DefaultCachePathNamesTheServiceAndPlatform) {
  const orvane::testing::TempDir dir;
  const ScopedEnv userCache("XDG_CACHE_HOME", dir.path().c_str());
  const std::string path = platformclient::defaultCatalogCachePath("https://api.example", "linux-x64");
  const std::string name = std::filesystem::path(path).filename().string();
  ASSERT_EQ(name.size(), 24u + 5u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 24u);
  // Spellings of the same address and key share the file; another key or address does not.
  EXPECT_EQ(platformclient::defaultCatalogCachePath(" https://api.example/// ", " linux-x64\n"), path);
  EXPECT_NE(platformclient::defaultCatalogCachePath("https://api.example", "linux-arm64"), path);
  EXPECT_NE(platformclient::defaultCatalogCachePath("https://api.example/v2", "linux-x64"), path);
}

}  // namespace
}  // namespace orvane::agentjob
