// The install preflight against a loopback platform service and the real
// catalog, runtime-profile and profile modes, whose published detection
// reports no result, on a machine whose search path holds no tools.

#include <gtest/gtest.h>

#include "agent_commands_fixture.h"
#include "desktop/agents/environment_report.h"
#include "desktop/agents/install_preflight.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(ORVANE_TEST_SOURCE_DIR) / "preflight_reply.golden.json";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class InstallPreflightTest : public testing::AgentCommandsFixture {
 protected:
  InstallPreflightTest() {
    agentProgram_ = fs::canonical(ORVANE_AGENT_BIN);
    fs::create_directories(dir_ / "no-tools");
    platform_.route("GET", "/v1/agents/catalog", [](const ::orvane::testing::RecordedRequest&) {
      return ::orvane::testing::jsonReply(
          200, ::orvane::testing::catalogAnswer({::orvane::testing::catalogEntryDocument("codex", {"linux"}),
                                                 ::orvane::testing::catalogEntryDocument("quiet", {"linux"})}));
    });
    publish("codex", {{"agent", {{"version", "1.5.0"}}},
                      {"installer", {{"minimumFreeBytes", 3000000000ULL}}},
                      {"requirements", {"Node", " npm ", 7}}});
    publish("quiet", {{"node", nullptr}});
  }

  // The agent's runtime configuration with one detect workflow.
  void publish(const std::string& agent, const json::Value& config) {
    auto document = ::orvane::testing::runtimeConfigDocument(agent, "linux-x64");
    document["effectiveConfig"] = config;
    auto& workflow = document["workflows"][0];
    workflow["operation"] = "detect";
    workflow["workflowKey"] = "detect";
    platform_.publish("/v1/agents/" + agent + "/runtime-config", document.dump(), "\"r1\"");
  }

  Result<InstallPreflightReply> preflight(const std::string& agent) {
    PreflightProbes probes;
    // Only the disk figures differ from machine to machine.
    probes.buildReport = [this] {
      EnvironmentSources sources = EnvironmentSources::current();
      sources.path = (dir_ / "no-tools").string();
      sources.npmConfigPrefix.reset();
      EnvironmentReport report = buildEnvironmentReport(sources);
      report.diskFreeBytes = 4000000000ULL;
      report.diskCompatible = true;
      return report;
    };
    probes.freeSpace = [] { return std::optional<std::uint64_t>(3000000000ULL); };
    return agentPreflight(store(), agent, platform_.baseURL(), "token-1", probes);
  }

  std::vector<json::Value> preflightRecords() {
    std::vector<json::Value> found;
    for (json::Value& record : records()) {
      if (record["operation"] == "preflight") found.push_back(std::move(record));
    }
    return found;
  }

  ::orvane::testing::FakePlatform platform_;
  const std::string path_ = (dir_ / "no-tools").string();
  const ::orvane::testing::ScopedEnv pathEnv_{"PATH", path_.c_str()};
};

TEST_F(InstallPreflightTest, TheReplyOnAMachineWithoutNode) {
  auto reply = preflight("codex");
  ASSERT_TRUE(reply) << reply.error().message();
  const std::string written = replaceAll(writeInstallPreflightReply(*reply), dir_.path().string(), "<tmp>");
  if (std::getenv("ORVANE_WRITE_GOLDEN") != nullptr) ::orvane::testing::writeFile(kGolden, written + "\n");
  EXPECT_EQ(written + "\n", ::orvane::testing::readFile(kGolden));
  const json::Value value = json::Value::parse(written);
  EXPECT_EQ(value.size(), 12u);
  const json::Value codes = {"node_missing", "npm_missing"};
  json::Value found = json::Value::array(), nested = json::Value::array();
  for (const auto& c : value["conflicts"]) found.push_back(c["code"]);
  for (const auto& c : value["environment"]["conflicts"]) nested.push_back(c["code"]);
  EXPECT_EQ(found, codes);
  EXPECT_EQ(nested, codes);
  EXPECT_EQ(preflightRecords().size(), 1u);
}

TEST_F(InstallPreflightTest, FailuresOnTheWayAreRecorded) {
  // No detection result: not installed, recorded, and still answered.
  auto quiet = preflight("quiet");
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_FALSE(quiet->installed);
  EXPECT_FALSE(quiet->currentVersion);
  EXPECT_EQ(quiet->estimatedSpaceBytes, 2147483648ULL);
  EXPECT_TRUE(quiet->diskCompatible);
  ASSERT_EQ(quiet->requiredTools.size(), 2u);
  EXPECT_EQ(quiet->requiredTools[0].label, "Node.js");
  EXPECT_EQ(quiet->requiredTools[1].label, "npm");

  // An agent the catalog does not list.
  auto unknown = preflight("nobody");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "当前 Agent 不在服务目录中");

  const auto recorded = preflightRecords();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["agentId"], "quiet");
  EXPECT_EQ(recorded[0]["errorClass"], "agent_detection_failed");
  EXPECT_EQ(recorded[0]["errorStage"], "probe_response");
  EXPECT_EQ(recorded[0]["errorMessage"], "检测组件未返回有效结果");
  EXPECT_TRUE(recorded[0]["detail"].get<std::string>().ends_with("; runnerKind=workflow; pathEntries=1"))
      << recorded[0]["detail"];
  EXPECT_EQ(recorded[1]["agentId"], "nobody");
  EXPECT_EQ(recorded[1]["errorClass"], "profile_unavailable");
  EXPECT_EQ(recorded[1]["errorStage"], "profile");
  EXPECT_EQ(recorded[1]["detail"], "当前 Agent 不在服务目录中");
}

}  // namespace
}  // namespace orvane::desktop
