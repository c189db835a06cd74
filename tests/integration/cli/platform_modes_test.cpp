// The catalog, runtime-profile and runtime-cache-refresh modes run as the
// real program against a loopback platform service, online and, once the
// service is gone, from their caches.

#include <gtest/gtest.h>

#include <optional>

#include "common/json.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::FakePlatform;
using orvane::testing::RecordedRequest;
using orvane::testing::runProgram;
using orvane::testing::RunResult;

constexpr std::string_view kConfigPath = "/v1/agents/codex/runtime-config";

class PlatformModesTest : public ::testing::Test {
 protected:
  PlatformModesTest() {
    platform->route("GET", "/v1/agents/catalog", [](const RecordedRequest&) {
      return testing::jsonReply(200, testing::catalogAnswer({testing::catalogEntryDocument("codex", {"linux"}),
                                                             testing::catalogEntryDocument("claude-code")}));
    });
    auto config = testing::runtimeConfigDocument("codex", "linux-x64");
    auto stop = config["workflows"][0];
    stop["workflowId"] = "wf-stop";
    stop["operation"] = "stopSession";
    stop["enabled"] = false;
    config["workflows"].push_back(stop);
    publish(config);
  }

  void publish(const nlohmann::ordered_json& config) {
    platform->publish(std::string(kConfigPath), config.dump(), "\"r1\"");
  }
  RunResult run(std::string mode, std::vector<std::string> options, std::map<std::string, std::string> extraEnv = {}) {
    options.insert(options.begin(), {ORVANE_AGENT_BIN, std::move(mode)});
    auto env = dir.childEnvironment();
    env.erase("ORVANE_ACCESS_TOKEN");
    for (auto& [name, value] : extraEnv) env[name] = value;
    return runProgram(std::move(options), "", env, 60s);
  }
  static json::Value output(const RunResult& result) {
    EXPECT_TRUE(result.out.ends_with("\n")) << result.out;
    auto value = json::parse(result.out);
    EXPECT_TRUE(value.has_value()) << result.out;
    return value.value_or(json::Value());
  }

  testing::TempDir dir;
  std::optional<FakePlatform> platform{std::in_place};
  const std::string api = platform->baseURL();
};

TEST_F(PlatformModesTest, CatalogOnlineThenFromTheCache) {
  const fs::path cacheDir = dir / "catalog-cache";
  fs::create_directories(cacheDir);
  RunResult result = run("catalog", {"--api", api, "--cache", cacheDir.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json::Value listed = output(result);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["agentId"], "codex");
  EXPECT_EQ(listed[1]["supportedPlatforms"], nullptr);
  EXPECT_EQ(platform->requests().back().target, "/v1/agents/catalog?platform=linux-x64");
  EXPECT_TRUE(fs::exists(cacheDir / "catalog.json"));

  // Without --cache the default cache file under the data folder is used.
  ASSERT_EQ(run("catalog", {"--api", api}).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir / "xdg-cache" / "Orvane" / "catalog"));

  platform.reset();
  result = run("catalog", {"-api", api, "-cache", cacheDir.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(output(result), listed);
  ASSERT_EQ(run("catalog", {"--api", api}).exitCode, 0);

  result = run("catalog", {"--api", api, "--platform", "linux-arm64"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.starts_with("load Agent catalog: ")) << result.err;
}

TEST_F(PlatformModesTest, RefusalsOfEveryMode) {
  struct Case {
    std::string mode;
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {"catalog", {}, "usage: orvane-agent catalog --api <url> [--platform <key>] [--cache <path>]\n"},
      {"catalog", {"--api", "http://192.168.1.5"}, "create platform client: platform API URL must use HTTPS\n"},
      {"runtime-profile", {"--api", api}, "usage: orvane-agent runtime-profile --api <url> --agent <id> [--operation launch]\n"},
      {"runtime-profile", {"--api", "https://u:p@x", "--agent", "codex"}, "create platform client: platform API URL is invalid\n"},
      {"runtime-cache-refresh", {"--api", " "}, "usage: orvane-agent runtime-cache-refresh --api <url>\n"},
      {"runtime-cache-refresh", {"--api", api, "--agent-versions", "[1]"},
       "decode Agent versions: json: cannot unmarshal array into Go value of type map[string]string\n"},
      {"runtime-cache-refresh", {"--api", api, "--agent-versions", "{\"codex\":1}"},
       "decode Agent versions: json: cannot unmarshal number into Go value of type string\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.mode, c.options);
    EXPECT_EQ(result.exitCode, 1) << c.mode;
    EXPECT_EQ(result.err, c.err) << c.mode;
    EXPECT_EQ(result.out, "") << c.mode;
  }
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(PlatformModesTest, RuntimeProfileOnlineThenFromTheCache) {
  RunResult result = run("runtime-profile", {"--api", api, "--agent", "codex", "--refresh", "--token", " opt "},
                         {{"ORVANE_ACCESS_TOKEN", "env-token"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  json::Value plan = output(result);
  EXPECT_EQ(plan["runnerKind"], "workflow");
  EXPECT_EQ(plan["workflow"]["workflowId"], "wf-launch");
  const std::string cachePath = plan["cachePath"].get<std::string>();
  EXPECT_TRUE(cachePath.starts_with((dir / "xdg-cache" / "Orvane" / "runtime-config").string())) << cachePath;
  EXPECT_TRUE(fs::exists(cachePath));
  const RecordedRequest sent = platform->requests().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer opt");
  EXPECT_EQ(sent.target.find("osVersion="), std::string::npos) << sent.target;
  EXPECT_NE(sent.target.find("arch=amd64"), std::string::npos) << sent.target;

  // The environment's token, and the cache's tag on the next refresh.
  result = run("runtime-profile", {"--api", api, "--agent", "codex", "--refresh"}, {{"ORVANE_ACCESS_TOKEN", " env "}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(platform->requests().back().header("Authorization"), "Bearer env");
  EXPECT_EQ(platform->requests().back().header("If-None-Match"), "\"r1\"");

  // Without a refresh the cache alone answers.
  const std::size_t sentSoFar = platform->requests().size();
  result = run("runtime-profile", {"--api", api, "--agent", "codex", "--refresh-if-missing"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(platform->requests().size(), sentSoFar);

  // Optional operations without a configured workflow.
  result = run("runtime-profile", {"--api", api, "--agent", "codex", "--operation", "stopSession", "--optional"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{\"configured\":false}\n");
  result = run("runtime-profile", {"--api", api, "--agent", "codex", "--operation", "stopSession"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "published runtime profile has no workflow for stopSession\n");
  result = run("runtime-profile", {"--api", api, "--agent", "codex", "--operation", "launch", "--optional"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(output(result)["cachePath"], cachePath);

  // The profile mode takes its plan from the same cache file and checks the
  // script before it runs (this one names no platform).
  result = run("profile", {"--agent", "codex", "--operation", "launch", "--cache-file", cachePath});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.ends_with(
      "Agent profile failed: workflow action launch failed: lifecycle script platform mismatch: linux-x64\n"))
      << result.err;

  platform.reset();
  result = run("runtime-profile", {"--api", api, "--agent", "codex", "--refresh"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(output(result), plan);

  result = run("runtime-profile", {"--api", api, "--agent", "claude-code"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.starts_with("load published runtime profile: ")) << result.err;
}

TEST_F(PlatformModesTest, RuntimeProfileOfAnUnsupportedAgent) {
  auto config = testing::runtimeConfigDocument("codex", "linux-x64");
  config["supported"] = false;
  config["supportReason"] = "needs glibc 2.40";
  publish(config);
  // No cache yet: the call without refresh fails and is asked again with one.
  const RunResult result = run("runtime-profile", {"--api", api, "--agent", "codex"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Agent 不支持当前系统：needs glibc 2.40\n");
  EXPECT_EQ(platform->requests().size(), 1u);
}

TEST_F(PlatformModesTest, RuntimeCacheRefreshCountsAgents) {
  RunResult result = run("runtime-cache-refresh", {"--api", api});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{\"failed\":0,\"updated\":0}\n");
  EXPECT_TRUE(platform->requests().empty());

  result = run("runtime-cache-refresh",
               {"--api", api, "--agent-versions", R"({"codex":"1.0.0","claude-code":"2.0.0"})", "--arch", "x64"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{\"failed\":1,\"updated\":1}\n");
  const auto sent = platform->requestsTo(kConfigPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].target.find("agentVersion=1.0.0"), std::string::npos) << sent[0].target;
  EXPECT_NE(sent[0].target.find("arch=x64"), std::string::npos) << sent[0].target;
  // The machine's OS version stands in for a missing option.
  EXPECT_NE(sent[0].target.find("osVersion="), std::string::npos) << sent[0].target;

  platform.reset();
  result = run("runtime-cache-refresh", {"--api", api, "--agent-versions", R"({"codex":"1.0.1"})", "--arch", "x86_64"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{\"failed\":0,\"updated\":1}\n");
}

}  // namespace
}  // namespace orvane::cli
