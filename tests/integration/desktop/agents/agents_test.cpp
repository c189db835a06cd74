// Catalog, runtime profiles, detection and the environment check of the
// desktop, run the way the desktop runs them: the agent program found in the
// application's resource folder, its daemon started on demand, a loopback
// platform service, a temporary data root.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "desktop/agents/detection.h"
#include "desktop/agents/environment_report.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"
#include "support/desktop_folders.h"
#include "platform/process_info.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/recording_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kAgent = fs::canonical(ORVANE_AGENT_RECORDING);

class AgentsTest : public ::testing::Test {
 protected:
  AgentsTest() {
    DaemonClientWiring wiring;
    wiring.locateAgent = [] { return locateAgentProgram({.resources = kAgent.parent_path(), .program = std::nullopt}); };
    wiring.diagnostics = &diagnostics_;
    wiring.reportLine = [](std::string_view) {};
    store_ = std::make_unique<TaskStore>(std::move(wiring));
    platform_.route("GET", "/v1/agents/catalog", [this](const testing::RecordedRequest&) {
      return testing::jsonReply(200, testing::catalogAnswer(catalog_));
    });
  }

  fs::path stateDir() const { return dir_.stateDir(); }

  // An agent in the catalog whose detect workflow runs `script`.
  void addAgent(const std::string& id, const std::string& script) {
    catalog_.push_back(testing::catalogEntryDocument(id));
    auto config = testing::runtimeConfigDocument(id, "linux-x64");
    config["workflows"][0]["operation"] = "detect";
    config["workflows"][0]["workflowKey"] = "detect";
    config["scripts"][0]["content"] = script;
    config["scripts"][0]["platforms"] = {"linux"};
    config["scripts"][0]["sha256"] = crypto::sha256Hex(script);
    platform_.publish("/v1/agents/" + id + "/runtime-config", config.dump(), "\"" + id + "\"");
  }

  std::vector<json::Value> diagnosticRecords() const { return dir_.diagnosticsRecords(); }

  std::vector<testing::RecordedRun> runsOf(std::string_view mode) const {
    std::vector<testing::RecordedRun> runs;
    for (auto& run : testing::recordedRuns(dir_ / "runs.jsonl"))
      if (run.mode() == mode) runs.push_back(std::move(run));
    return runs;
  }

  DesktopFolders dir_;
  const testing::ScopedEnv env_{{{"ORVANE_ACCESS_TOKEN", std::nullopt},
                                 {testing::kRecordFileVariable, (dir_ / "runs.jsonl").string()},
                                 {testing::kProfileScriptsVariable, "1"}}};
  ClientDiagnostics diagnostics_{{}};
  std::unique_ptr<TaskStore> store_;
  testing::FakePlatform platform_;
  std::vector<nlohmann::ordered_json> catalog_;
};

AgentSnapshot snapshot(std::string id, std::string status, std::optional<std::string> version = std::nullopt) {
  AgentSnapshot s;
  s.id = std::move(id);
  s.status = std::move(status);
  s.version = std::move(version);
  return s;
}

std::string failureText(const Status& status) { return status ? std::string("(success)") : status.error().message(); }

bool processMentions(const std::string& marker) {
  for (const auto& process : platform::listProcesses()) {
    auto argv = platform::readProcessArgv(process.pid);
    if (!argv || !platform::isProcessAlive(process.pid)) continue;
    for (const auto& arg : *argv)
      if (arg.find(marker) != std::string::npos) return true;
  }
  return false;
}

TEST_F(AgentsTest, DetectsTheCatalogInParallelAndAStoredInstallSurvivesATimeOut) {
  // The sleeping detection runs under a name of its own, to look for it afterwards.
  const std::string sleeperName = "orvane-test-sleeper-" + std::to_string(::getpid());
  const std::string sleeper = "exec -a " + sleeperName + " sleep 31";
  addAgent("alpha", R"(echo progress; echo '{"status":"installed","version":"1.2.3","path":"/opt/alpha"}')");
  addAgent("beta", R"(echo '{"status":"not_installed"}')");
  addAgent("gamma", R"(echo 'npm ERR! missing' >&2; echo '{"status":"broken"}')");
  addAgent("delta", R"(echo 'garbage {not json')");
  addAgent("epsilon", sleeper);
  ASSERT_TRUE(writeDaemonState(*store_, kAgentSnapshotsKey,
                               agentSnapshotsStateValue({snapshot("epsilon", "installed", "0.9")}, unixMillisNow())));

  const auto started = std::chrono::steady_clock::now();
  auto detected = detectCatalogAgents(*store_, platform_.baseURL(), std::nullopt, 3s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(detected) << detected.error().message();
  // One limit for all: the agents ran side by side.
  EXPECT_LT(took, 9s);
  ASSERT_EQ(detected->size(), 5U);
  const auto& s = *detected;
  EXPECT_EQ(s[0], (AgentSnapshot{"alpha", "installed", "1.2.3", "/opt/alpha", std::nullopt, std::nullopt}));
  EXPECT_EQ(s[1], snapshot("beta", "not-installed"));
  EXPECT_EQ(s[2].id, "gamma");
  EXPECT_EQ(s[2].status, "error");
  EXPECT_TRUE(s[2].detail->starts_with("status=broken\ncommand=未解析到可执行文件\nexitStatus=exit code: 0\n"
                                       "reason=npm ERR! missing"))
      << *s[2].detail;
  EXPECT_EQ(s[3], (AgentSnapshot{"delta", "error", std::nullopt, std::nullopt, "检测组件未返回有效结果", std::nullopt}));
  EXPECT_EQ(s[4].id, "epsilon");
  EXPECT_EQ(s[4].status, "error");
  EXPECT_TRUE(s[4].detail->starts_with("检测组件启动失败：等待 Agent 运行组件失败：Agent probe timed out")) << *s[4].detail;
  EXPECT_NE(s[4].detail->find("args=profile --agent epsilon --operation detect; cwd=<inherited>"), std::string::npos);
  EXPECT_FALSE(processMentions(sleeperName)) << "the timed-out detection left its script running";

  // The status command's merge: the stored install outlives the time-out.
  const std::vector<AgentSnapshot> merged = mergeAgentSnapshots(storedAgentSnapshots(*store_), *detected);
  ASSERT_TRUE(writeDaemonState(*store_, kAgentSnapshotsKey, agentSnapshotsStateValue(merged, unixMillisNow())));
  std::map<std::string, AgentSnapshot> kept;
  for (AgentSnapshot& stored : storedAgentSnapshots(*store_)) kept[stored.id] = std::move(stored);
  ASSERT_EQ(kept.size(), 5U);
  EXPECT_EQ(kept["epsilon"], snapshot("epsilon", "installed", "0.9"));
  EXPECT_EQ(kept["beta"].status, "not-installed");
  EXPECT_EQ(kept["gamma"].status, "error");

  // Each agent's detection got its own profile, and the failures were recorded.
  const auto profiles = runsOf("profile");
  ASSERT_EQ(profiles.size(), 5U);
  for (const auto& run : profiles) {
    ASSERT_TRUE(run.stdinBytes);
    EXPECT_TRUE(run.stdinBytes->starts_with("{\"agentId\":\"")) << *run.stdinBytes;
    EXPECT_TRUE(run.stdinBytes->ends_with("}\n")) << *run.stdinBytes;
  }
  std::vector<std::string> failures;
  for (const json::Value& record : diagnosticRecords())
    if (record.value("operation", "") == "detect")
      failures.push_back(record.value("agentId", "") + "/" + record.value("errorClass", "") + "/" +
                       record.value("errorStage", ""));
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{"delta/agent_detection_failed/probe",
                                                "epsilon/agent_detection_failed/helper",
                                                "gamma/agent_detection_failed/probe"}));
}

TEST_F(AgentsTest, TheRealWorkflowRunnerDetectsAnInstalledAgent) {
  const testing::ScopedEnv realRunner(testing::kProfileScriptsVariable, nullptr);
  addAgent("codex", R"(printf 'STATUS=installed\nVERSION=2.0.1\nCOMMAND_PATH=/opt/codex/bin/codex\n' >> "$ORVANE_RESULT_FILE")");
  addAgent("gemini", R"(echo STATUS=not_installed >> "$ORVANE_RESULT_FILE")");
  addAgent("grok", R"(echo STATUS=maybe >> "$ORVANE_RESULT_FILE")");
  auto detected = detectCatalogAgents(*store_, platform_.baseURL(), std::nullopt);
  ASSERT_TRUE(detected) << detected.error().message();
  ASSERT_EQ(detected->size(), 3U);
  EXPECT_EQ((*detected)[0],
            (AgentSnapshot{"codex", "installed", "2.0.1", "/opt/codex/bin/codex", std::nullopt, std::nullopt}));
  EXPECT_EQ((*detected)[1], snapshot("gemini", "not-installed")) << (*detected)[1].detail.value_or("");
  EXPECT_EQ((*detected)[0].detail, std::nullopt) << *(*detected)[0].detail;
  EXPECT_EQ((*detected)[2].status, "error");
  EXPECT_NE((*detected)[2].detail->find("检测工作流没有返回有效的 STATUS 结果"), std::string::npos)
      << *(*detected)[2].detail;
}

TEST_F(AgentsTest, TheCatalogOfTheRealModeAndABlankAddressThatStartsNothing) {
  EXPECT_EQ(readAgentCatalog(*store_, "  ").error().message(), "安装服务暂时不可用");
  EXPECT_EQ(detectCatalogAgents(*store_, "", std::nullopt).error().message(), "安装服务暂时不可用");
  EXPECT_TRUE(testing::recordedRuns(dir_ / "runs.jsonl").empty());

  // The platform refuses an empty catalog: the mode fails.
  EXPECT_EQ(readAgentCatalog(*store_, platform_.baseURL()).error().message(), "Agent 目录暂时不可用");
  addAgent("claude-code", "true");
  addAgent("codex", "true");
  auto found = lookupCatalogAgent(*store_, platform_.baseURL(), " codex");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->entry.agentId, "codex");
  EXPECT_EQ(found->skeleton.agentId, " codex");
  EXPECT_EQ(found->skeleton.capabilities["session"], true);
  const auto catalogRuns = runsOf("catalog");
  ASSERT_FALSE(catalogRuns.empty());
  EXPECT_EQ(catalogRuns.back().args,
            (std::vector<std::string>{kAgent.string(), "catalog", "--api", platform_.baseURL(), "--cache",
                                      (dir_.dataFolder() / "cache" / "catalog").string()}));
  EXPECT_EQ(lookupCatalogAgent(*store_, platform_.baseURL(), "gemini").error().message(), "当前 Agent 不在服务目录中");
}

TEST_F(AgentsTest, CatalogTextsForWhatTheProgramPrints) {
  const fs::path folder = dir_ / "scripted";
  DaemonClientWiring wiring;
  wiring.locateAgent = [folder] { return locateAgentProgram({.resources = folder, .program = std::nullopt}); };
  wiring.diagnostics = &diagnostics_;
  TaskStore scripted(std::move(wiring));
  const std::pair<std::string, std::string> cases[] = {
      {"echo '[]'", "Agent 目录暂时为空"},
      {"echo '{\"agents\":[]}'", "Agent 目录格式无效"},
      {"echo '[{\"capabilities\":{}}]'", "Agent 目录格式无效"},
      {"echo boom >&2; exit 1", "Agent 目录暂时不可用"},
  };
  for (const auto& [body, text] : cases) {
    testing::writeFile(folder / "orvane-agent", "#!/bin/sh\n" + body + "\n");
    fs::permissions(folder / "orvane-agent", fs::perms::owner_all);
    auto catalog = readAgentCatalog(scripted, "http://127.0.0.1:9");
    ASSERT_FALSE(catalog) << body;
    EXPECT_EQ(catalog.error().message(), text) << body;
  }
  fs::remove(folder / "orvane-agent");
  EXPECT_EQ(readAgentCatalog(scripted, "http://127.0.0.1:9").error().message(), std::string(kAgentProgramMissing));
}

TEST_F(AgentsTest, TheAccessTokenReachesThePlatformOnlyThroughTheEnvironment) {
  const std::string canary = "canary-token-5d1e";
  addAgent("codex", "true");
  AgentActionRequest request = platformRequestForAgent("codex", platform_.baseURL(), canary);
  // The published workflow is for "detect", so the profile of "install" may
  // fail; what counts here is how the request travelled.
  (void)fetchRuntimeProfile(*store_, request, defaultRuntimeProfile("codex"), "install");
  const auto fetches = runsOf("runtime-profile");
  ASSERT_EQ(fetches.size(), 1U);
  EXPECT_EQ(fetches[0].args.back(), "--refresh");
  EXPECT_EQ(fetches[0].variable("ORVANE_ACCESS_TOKEN"), canary);

  bool sawToken = false;
  for (const auto& call : platform_.requestsTo("/v1/agents/codex/runtime-config"))
    for (const auto& [name, value] : call.headers) sawToken |= value.find(canary) != std::string::npos;
  EXPECT_TRUE(sawToken) << "the platform never saw the token";

  ASSERT_TRUE(refreshAgentRuntimeCache(*store_, platform_.baseURL(), canary, json::Value::object()));
  const auto refreshes = runsOf("runtime-cache-refresh");
  ASSERT_EQ(refreshes.size(), 1U);
  EXPECT_EQ(refreshes[0].args.back(), "{}");
  EXPECT_EQ(refreshes[0].variable("ORVANE_ACCESS_TOKEN"), canary);

  // A blank token is not passed at all.
  request.accessToken = "   ";
  auto detect = fetchRuntimeProfile(*store_, request, defaultRuntimeProfile("codex"), "detect");
  ASSERT_TRUE(detect) << detect.error().message();
  EXPECT_EQ(detect->runnerKind, "workflow");
  EXPECT_EQ(runsOf("runtime-profile").back().args.back(), "--refresh-if-missing");
  EXPECT_FALSE(runsOf("runtime-profile").back().variable("ORVANE_ACCESS_TOKEN"));

  for (const auto& run : testing::recordedRuns(dir_ / "runs.jsonl"))
    EXPECT_FALSE(run.argsMention(canary)) << "a command line carried the token: " << run.args[1];
}

TEST_F(AgentsTest, TheInstalledCheckTrustsAStoredStateAndDetectsOtherwise) {
  addAgent("codex", R"(echo '{"status":"not_installed"}')");
  addAgent("gemini", R"(echo '{"status":"installed","version":"3"}')");
  const auto profileOf = [&](const std::string& id) {
    auto profile = fetchRuntimeProfile(*store_, platformRequestForAgent(id, platform_.baseURL(), std::nullopt),
                                       defaultRuntimeProfile(id), "detect");
    EXPECT_TRUE(profile) << profile.error().message();
    return profile.value_or(defaultRuntimeProfile(id));
  };
  const AgentRuntimeProfile codex = profileOf("codex");
  const AgentRuntimeProfile gemini = profileOf("gemini");

  // Stored states decide without a run.
  ASSERT_TRUE(writeDaemonState(*store_, kAgentSnapshotsKey,
                               agentSnapshotsStateValue({snapshot("codex", "error"), snapshot("gemini", "not-installed")},
                                                        unixMillisNow())));
  EXPECT_TRUE(refreshAgentSnapshot(*store_, "codex", codex));
  EXPECT_EQ(failureText(refreshAgentSnapshot(*store_, "gemini", gemini)), "Gemini 尚未安装，请先完成安装");
  EXPECT_TRUE(runsOf("profile").empty());

  // Without one, the agent is detected and the result merged in (the
  // daemon merges every write into its table; an empty list empties it).
  ASSERT_TRUE(writeDaemonState(*store_, kAgentSnapshotsKey, agentSnapshotsStateValue({}, 1)));
  ASSERT_TRUE(writeDaemonState(*store_, kAgentSnapshotsKey, agentSnapshotsStateValue({snapshot("other", "installed")}, 1)));
  EXPECT_EQ(failureText(refreshAgentSnapshot(*store_, "codex", codex)), "Codex 尚未安装，请先完成安装");
  EXPECT_TRUE(refreshAgentSnapshot(*store_, "gemini", gemini));
  EXPECT_EQ(runsOf("profile").size(), 2U);
  const std::vector<AgentSnapshot> stored = storedAgentSnapshots(*store_);
  ASSERT_EQ(stored.size(), 3U);
  EXPECT_EQ(stored[0], snapshot("codex", "not-installed"));
  EXPECT_EQ(stored[1], snapshot("gemini", "installed", "3"));
  EXPECT_EQ(installedAgentVersion(*store_, "gemini"), "3");

  // The profile of another agent is refused before anything runs.
  EXPECT_EQ(failureText(refreshAgentSnapshot(*store_, "claude", codex)), "Agent 配置与目录不一致");
}

TEST_F(AgentsTest, TheEnvironmentCheckIsServedFromTheDaemonForFiveMinutes) {
  const fs::path bin = dir_ / "bin";
  testing::writeFile(bin / "node", "#!/bin/sh\necho v20.0.0\n");
  fs::permissions(bin / "node", fs::perms::owner_all);
  EnvironmentSources sources;
  sources.path = bin.string();
  sources.npmConfigPrefix = std::nullopt;
  int builds = 0;
  std::int64_t now = 1'800'000'000'000;
  const EnvironmentCheck check{[&] { return now; }, [&] {
                                 ++builds;
                                 return buildEnvironmentReport(sources);
                               }};

  const EnvironmentReport first = environmentCheck(*store_, check);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(first.node.version, "v20.0.0");
  now += 299'999;
  EXPECT_EQ(environmentCheck(*store_, check), first);
  EXPECT_EQ(builds, 1);
  now += 1;
  testing::writeFile(bin / "node", "#!/bin/sh\necho v21.0.0\n");
  EXPECT_EQ(environmentCheck(*store_, check).node.version, "v21.0.0");
  EXPECT_EQ(builds, 2);
  auto stored = readDaemonState(*store_, kEnvironmentSnapshotKey);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored)["updatedAt"], now);

  // A kept value that no longer reads is rebuilt and replaced.
  ASSERT_TRUE(writeDaemonState(*store_, kEnvironmentSnapshotKey, json::Value{{"value", {{"node", 1}}}, {"updatedAt", now}}));
  EXPECT_EQ(environmentCheck(*store_, check).node.version, "v21.0.0");
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(environmentCheck(*store_, check).node.version, "v21.0.0");
  EXPECT_EQ(builds, 3);
}

}  // namespace
}  // namespace orvane::desktop
