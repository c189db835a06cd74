// The job mode in the foreground against a fake platform service that
// publishes an agent with bash lifecycle scripts.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "common/crypto.h"
#include "common/json.h"
#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

class JobModeTest : public ::testing::Test {
 protected:
  JobModeTest() {
    agent.publishOn(platform);
    platform.route("POST", "/v1/devices/register", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
    platform.route("POST", "/v1/account/agents/state", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
  }

  RunResult job(std::vector<std::string> args) {
    args.insert(args.begin(), {ORVANE_AGENT_BIN, "job"});
    return runProgram(std::move(args), "", env);
  }

  // Every record of the job log, which must all be JSON lines.
  static std::vector<json::Value> records(const std::string& err) {
    std::vector<json::Value> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      auto record = json::parse(line);
      EXPECT_TRUE(record) << line;
      if (record) out.push_back(std::move(*record));
    }
    return out;
  }

  TempDir tmp;
  FakePlatform platform;
  LifecycleAgent agent{"fake-agent", tmp.path() / "install"};
  std::map<std::string, std::string> env = tmp.childEnvironment();
};

TEST_F(JobModeTest, InstallAndUninstallPrintTheirResults) {
  env["ORVANE_ACCESS_TOKEN"] = "env-token-77";
  RunResult run = job({"--api", platform.baseURL(), "--agent", "fake-agent", "--trace-id", "trace-1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, R"({"agentId":"fake-agent","operation":"install","status":"installed","message":"fake-agent 安装完成"})"
                     "\n");
  const auto logged = records(run.err);
  ASSERT_FALSE(logged.empty());
  for (const auto& record : logged) {
    EXPECT_EQ(record["traceId"], "trace-1");
    EXPECT_EQ(record["agent"], "fake-agent");
  }
  // The token from the environment reached the platform, never the log.
  ASSERT_EQ(platform.requestsTo("/v1/account/agents/state").size(), 1u);
  EXPECT_EQ(platform.requestsTo("/v1/account/agents/state")[0].header("Authorization"), "Bearer env-token-77");
  EXPECT_EQ(run.err.find("env-token-77"), std::string::npos);

  env.erase("ORVANE_ACCESS_TOKEN");
  run = job({"--api", platform.baseURL(), "--agent", "fake-agent", "--operation", "uninstall"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, R"({"agentId":"fake-agent","operation":"uninstall","status":"uninstalled","message":"fake-agent 卸载完成"})"
                     "\n");
  for (const auto& record : records(run.err)) EXPECT_EQ(record["traceId"], "");
}

// The job inspects the machine before it asks for the configuration: the
// versions go with the request, every finding and problem to the job's log,
// and a missing tool fails nothing.
TEST_F(JobModeTest, TheJobLogCarriesTheEnvironmentInspection) {
  const std::filesystem::path bin = tmp.path() / "tools";
  const std::filesystem::path prefix = tmp.path() / "npm-global";
  std::filesystem::create_directories(bin);
  writeFile(bin / "node", "#!/bin/sh\necho v22.3.0\n");
  writeFile(bin / "npm", "#!/bin/sh\ncase \"$1\" in --version) echo 10.8.1;; prefix) echo " + prefix.string() +
                             ";; esac\n");
  for (const char* name : {"node", "npm"}) std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  env["PATH"] = bin.string() + ":/usr/bin:/bin";

  const RunResult run = job({"--api", platform.baseURL(), "--agent", "fake-agent"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto asked = platform.requestsTo("/v1/agents/fake-agent/runtime-config");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked[0].query.find("nodeVersion=v22.3.0&npmVersion=10.8.1"), std::string::npos) << asked[0].query;

  std::optional<json::Value> found;
  bool prefixReported = false;
  for (const auto& record : records(run.err)) {
    if (record["msg"] == "runtime environment inspected") found = record;
    if (record["code"] == "npm_prefix_not_on_path") {
      prefixReported = record["level"] == "WARN" && record["paths"] == prefix.string();
    }
  }
  ASSERT_TRUE(found) << run.err;
  EXPECT_EQ((*found)["nodePath"], (bin / "node").string());
  EXPECT_EQ((*found)["nodeVersion"], "v22.3.0");
  EXPECT_EQ((*found)["npmVersion"], "10.8.1");
  EXPECT_EQ((*found)["npmPrefix"], prefix.string());
  EXPECT_EQ((*found)["pathEntries"], 3);
  EXPECT_TRUE((*found).contains("pythonFound"));
  EXPECT_TRUE((*found).contains("uvFound"));
  EXPECT_TRUE(prefixReported) << run.err;
}

TEST_F(JobModeTest, FailuresEndWithStatusOneAndNothingOnStandardOutput) {
  RunResult run = job({"--agent", "fake-agent"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "usage: orvane-agent job --api <url> --agent <id> --operation <install|upgrade>\n");

  run = job({"--api", platform.baseURL(), "--agent", "fake-agent", "--operation", "Install"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.empty());
  const auto logged = records(run.err);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back()["level"], "ERROR");
  EXPECT_EQ(logged.back()["error"], "unsupported Agent operation");

  // A workflow that requires the install proxy stops before it changes
  // anything: without an account there is no tunnel access.
  auto config = agent.runtimeConfig();
  for (auto& workflow : config["workflows"]) workflow["requiresProxy"] = true;
  agent.publishOn(platform, config);
  run = job({"--api", platform.baseURL(), "--agent", "fake-agent"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(records(run.err).back()["error"].get<std::string>().starts_with("prepare local install proxy: "))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(agent.home() / "version"));

  run = job({"--api", platform.baseURL(), "--agent", "unknown-agent"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(records(run.err).back()["error"], "unsupported Agent");
}


// The first step puts a tool into a folder of its own and adds that folder
// to PATH in ~/.profile, as installers do; the second step runs the tool by
// name, so it must see the PATH a fresh login would have.
TEST_F(JobModeTest, ALaterStepFindsAToolAnEarlierStepAddedToThePathThroughTheProfile) {
  auto config = agent.runtimeConfig();
  std::size_t install = 0;
  while (config["workflows"][install]["operation"] != "install") ++install;
  auto& workflow = config["workflows"][install];
  const auto addStep = [&](const std::string& name, const std::string& text, std::size_t at) {
    auto action = workflow["actions"][0];
    action["actionId"] = "act-" + name;
    action["actionKey"] = "fake-agent." + name;
    action["methods"][0]["methodId"] = "m-" + name;
    action["methods"][0]["scriptId"] = "s-" + name;
    workflow["actions"].push_back(action);
    const nlohmann::ordered_json step = {{"stepId", "st-" + name}, {"actionId", "act-" + name}, {"enabled", true}};
    workflow["steps"].insert(workflow["steps"].begin() + static_cast<std::ptrdiff_t>(at), step);
    config["scripts"].push_back({{"scriptId", "s-" + name},
                                 {"platforms", {"linux"}},
                                 {"interpreter", "shell"},
                                 {"content", text},
                                 {"sha256", crypto::sha256Hex(text)}});
  };
  addStep("put-tool",
          "set -e\nmkdir -p \"$HOME/fresh-tools\"\n"
          "printf '#!/bin/sh\\necho ran > \"$HOME/tool-ran\"\\n' > \"$HOME/fresh-tools/fresh-tool\"\n"
          "chmod +x \"$HOME/fresh-tools/fresh-tool\"\n"
          "echo 'export PATH=\"$HOME/fresh-tools:$PATH\"' >> \"$HOME/.profile\"\n",
          0);
  addStep("use-tool", "fresh-tool\n", 1);
  agent.publishOn(platform, config);

  const std::filesystem::path home = env["HOME"];
  std::filesystem::remove(home / ".profile");
  const RunResult run = job({"--api", platform.baseURL(), "--agent", "fake-agent"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(home / "tool-ran"), "ran\n");
  EXPECT_TRUE(std::filesystem::exists(agent.home() / "version"));
}

}  // namespace
}  // namespace orvane::testing
