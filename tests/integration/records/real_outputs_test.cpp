// The desktop's records read what the real agent program prints: replies of
// a daemon reached through the `task` mode exactly as the desktop runs it,
// the `catalog` and `runtime-profile` modes against a loopback platform
// service, and the legacy session list file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "common/json.h"
#include "desktop/records/daemon_records.h"
#include "desktop/records/helper_outputs.h"
#include "desktop/records/session_record.h"
#include "desktop/records/strict_records.h"
#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/platform_documents.h"
#include "support/raw_client.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using desktop::DaemonResponse;
using namespace std::chrono_literals;

class RealOutputsTest : public ::testing::Test {
 protected:
  void startDaemon(const char* program) {
    daemon_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{program, "daemon", "--endpoint", endpoint, "--state-dir", (tmp / "state").string()},
        BackgroundProcess::Options{env, "", true});
    ASSERT_TRUE(waitForDaemon(endpoint)) << "the daemon did not answer";
  }

  // One request as the desktop makes it: a `task` run whose standard output
  // is decoded whole.
  DaemonResponse ask(const std::vector<std::string>& options, const std::string& input = "") {
    std::vector<std::string> argv = {ORVANE_AGENT_BIN, "task", "--endpoint", endpoint};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult run = runProgram(argv, input, env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    auto reply = desktop::decodeDaemonResponse(run.out);
    EXPECT_TRUE(reply) << run.out << "\n" << (reply ? "" : reply.error().message());
    return reply.value_or(DaemonResponse{});
  }

  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string endpoint = (tmp / "daemon.sock").string();
  std::unique_ptr<BackgroundProcess> daemon_;
};

TEST_F(RealOutputsTest, TheDaemonsRepliesDecode) {
  startDaemon(ORVANE_AGENT_BIN);

  const DaemonResponse info = ask({"--action", "info"});
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.version, "0.2.152");
  ASSERT_TRUE(info.startedAt);
  EXPECT_TRUE(info.startedAt->ends_with("Z")) << *info.startedAt;
  EXPECT_EQ(info.executable, fs::canonical(ORVANE_AGENT_BIN).string());

  const DaemonResponse missing = ask({"--action", "state_get", "--key", "__orvane_protocol_probe"});
  EXPECT_TRUE(missing.ok);
  EXPECT_FALSE(missing.value);
  EXPECT_FALSE(missing.error);

  const DaemonResponse sessions = ask({"--action", "session_list"});
  EXPECT_TRUE(sessions.ok);
  EXPECT_TRUE(sessions.sessions.empty());

  const DaemonResponse tasks = ask({"--action", "list"});
  EXPECT_TRUE(tasks.ok);
  EXPECT_TRUE(tasks.tasks.empty());

  const DaemonResponse runtimes = ask({"--action", "runtime_list"});
  EXPECT_TRUE(runtimes.ok);
  EXPECT_TRUE(runtimes.runtimes.empty());

  // A value kept in the daemon's state comes back whole.
  const std::string value = R"({"z":[{"id":"codex","version":null,"n":1.5}],"a":"<é>"})";
  EXPECT_TRUE(ask({"--action", "state_put", "--key", "desktop.records.test"}, value).ok);
  const DaemonResponse kept = ask({"--action", "state_get", "--key", "desktop.records.test"});
  ASSERT_TRUE(kept.value);
  EXPECT_EQ(desktop::strict::writeGeneric(*kept.value), R"({"a":"<é>","z":[{"id":"codex","n":1.5,"version":null}]})");
}

TEST_F(RealOutputsTest, ATaskOfTheDaemonDecodesWithEveryMember) {
  FakePlatform platform;
  LifecycleAgent("codex", tmp / "install").publishOn(platform);
  startDaemon(ORVANE_AGENT_BIN);

  const DaemonResponse submitted =
      ask({"--action", "submit"},
          R"({"apiUrl":")" + platform.baseURL() + R"(","agentId":"codex","operation":"install"})");
  ASSERT_TRUE(submitted.task);
  const std::string id = submitted.task->taskId;
  EXPECT_TRUE(id.starts_with("task-"));
  EXPECT_EQ(submitted.task->status, "running");

  DaemonResponse list;
  for (int i = 0; i < 500; ++i) {
    list = ask({"--action", "list"});
    if (!list.tasks.empty() && list.tasks.front().status == "completed") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(list.tasks.size(), 1U);
  const desktop::DaemonTask& task = list.tasks.front();
  EXPECT_EQ(task.taskId, id);
  EXPECT_EQ(task.agentId, "codex");
  EXPECT_EQ(task.operation, "install");
  EXPECT_EQ(task.status, "completed");
  EXPECT_EQ(task.message, "codex 安装完成");
  EXPECT_EQ(task.progress, 100);
  EXPECT_FALSE(task.accountId);
  EXPECT_TRUE(task.createdAt.ends_with("Z")) << task.createdAt;
  ASSERT_TRUE(task.logPath);
  EXPECT_TRUE(fs::exists(*task.logPath)) << *task.logPath;

  const DaemonResponse status = ask({"--action", "status", "--task-id", id});
  ASSERT_TRUE(status.task);
  EXPECT_EQ(*status.task, task);
}

TEST_F(RealOutputsTest, TheCatalogAndRuntimeProfileOutputsDecode) {
  FakePlatform platform;
  auto codex = catalogEntryDocument("codex", {"linux"});
  codex["runtimeSettings"] = {{"launchArgs", {"--full-auto"}}};
  platform.route("GET", "/v1/agents/catalog", [&](const RecordedRequest&) {
    return jsonReply(200, catalogAnswer({codex, catalogEntryDocument("claude-code")}));
  });
  platform.publish("/v1/agents/codex/runtime-config", runtimeConfigDocument("codex", "linux-x64").dump(), "\"r1\"");
  const auto run = [&](const std::string& mode, std::vector<std::string> options) {
    options.insert(options.begin(), {ORVANE_AGENT_BIN, mode, "--api", platform.baseURL()});
    const RunResult result = runProgram(options, "", env);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  };

  const std::string catalogOut = run("catalog", {});
  const auto catalog = desktop::decodeCatalogAgentKeys(catalogOut);
  ASSERT_TRUE(catalog) << catalogOut << "\n" << catalog.error().message();
  ASSERT_EQ(catalog->size(), 2U);
  EXPECT_EQ((*catalog)[0].agentId, "codex");
  EXPECT_EQ((*catalog)[0].capabilities["session"], true);
  EXPECT_EQ((*catalog)[0].runtimeSettings["launchArgs"][0], "--full-auto");
  EXPECT_EQ((*catalog)[1].agentId, "claude-code");
  EXPECT_TRUE((*catalog)[1].runtimeSettings.is_null());

  const std::string profileOut = run("runtime-profile", {"--agent", "codex"});
  const auto profile = desktop::decodeRuntimeProfile(profileOut);
  ASSERT_TRUE(profile) << profileOut << "\n" << profile.error().message();
  EXPECT_TRUE(profile->configured);
  EXPECT_EQ(profile->runnerKind, "workflow");
  EXPECT_EQ(profile->capabilities["session"], true);
  EXPECT_EQ(profile->config["model"], "m1");
  ASSERT_EQ(profile->scripts.size(), 1U);
  EXPECT_EQ(profile->scripts[0]["scriptId"], "s-launch");
  ASSERT_TRUE(profile->workflow);
  EXPECT_EQ((*profile->workflow)["workflowId"], "wf-launch");
  ASSERT_TRUE(profile->cachePath);
  EXPECT_TRUE(fs::exists(*profile->cachePath)) << *profile->cachePath;

  // An optional operation the service has no workflow for.
  const std::string absentOut = run("runtime-profile", {"--agent", "codex", "--operation", "stopSession", "--optional"});
  const auto absent = desktop::decodeRuntimeProfile(absentOut);
  ASSERT_TRUE(absent) << absentOut << "\n" << absent.error().message();
  desktop::RuntimeProfile unconfigured;
  unconfigured.configured = false;
  EXPECT_EQ(*absent, unconfigured);
}

TEST_F(RealOutputsTest, TheSessionListFileReadsBackUnchanged) {
  std::vector<desktop::SessionRecord> records(3);
  for (std::size_t i = 0; i < records.size(); ++i) {
    desktop::SessionRecord& record = records[i];
    record.sessionId = "session-" + std::to_string(i);
    record.sessionName = "Codex " + std::to_string(i);
    record.agentId = "codex";
    record.workingDirectory = (tmp / ("work " + std::to_string(i))).string();
    record.permissionProfile = "default";
    record.startedAt = i == 0 ? "1767323045000" : "2026-01-02T03:04:05.123456789Z";
    record.status = i == 2 ? "stopped" : "running";
  }
  records[1].processId = 4294967295U;
  records[1].nativeSessionState = "confirmed";
  records[2].stoppedAt = "2026-01-02T04:00:00Z";
  records[2].attachmentKind = "terminal";

  const fs::path file = tmp / "sessions.json";
  writeFile(file, desktop::writeSessionRecords(records));
  const auto read = desktop::decodeSessionRecords(readFile(file));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, records);
  EXPECT_EQ(desktop::writeSessionRecords(*read), readFile(file));
}

}  // namespace
}  // namespace orvane::testing
