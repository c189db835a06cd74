// The task, runtime and version commands against the real daemon, whose job
// runner plays a script: a task followed to its end, a cancelled one, the
// continuation the daemon refuses here, an unknown task, and a broken agent
// program.

#include <gtest/gtest.h>

#include <thread>

#include "agent_commands_fixture.h"
#include "desktop/agents/task_commands.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TaskCommandsTest : public testing::AgentCommandsFixture {
 protected:
  TaskCommandsTest() { agentProgram_ = fs::canonical(ORVANE_AGENT_SCRIPTED_BIN); }

  void script(const json::Value& value) { ::orvane::testing::writeFile(scriptPath_, value.dump()); }

  // A task submitted the way the agent action does.
  std::string submit(const std::string& agentId, const std::string& operation) {
    auto endpoint = ensureTaskDaemon(store());
    EXPECT_TRUE(endpoint) << endpoint.error().message();
    const json::Value job = {{"apiUrl", "http://127.0.0.1:1"}, {"agentId", agentId}, {"operation", operation},
                             {"accessToken", ""},              {"accountId", ""},    {"deviceId", ""},
                             {"removeUserData", false}};
    auto reply = runTaskHelper(store(), *endpoint, "submit", std::nullopt, job);
    EXPECT_TRUE(reply && reply->task) << (reply ? "no task" : reply.error().message());
    return reply->task->taskId;
  }

  json::Value statusUntilDone(const std::string& taskId) {
    json::Value reply;
    for (int i = 0; i < 500; ++i) {
      reply = value("agent_task_status", {{"taskId", taskId}});
      if (reply["done"] == true) break;
      std::this_thread::sleep_for(20ms);
    }
    return reply;
  }

  fs::path scriptPath_ = dir_ / "job-script.json";
  const ::orvane::testing::ScopedEnv scriptEnv_{"ORVANE_TEST_JOB_SCRIPT", scriptPath_.c_str()};
};

TEST_F(TaskCommandsTest, TasksAreFollowedListedCancelledAndRefused) {
  EXPECT_EQ(value("agent_task_list"), json::Value::array());
  EXPECT_EQ(value("agent_runtime_list"), json::Value::array());

  const fs::path gate = dir_ / "gate";
  script({{"claude-code",
           {{"steps", {{{"phase", "installing"}, {"message", "正在安装 Agent"}, {"gate", gate.string()}}}},
            {"outcome", "completed"},
            {"message", "Claude Code 安装完成"}}},
          {"*", {{"waitMs", 60000}, {"outcome", "completed"}}}});
  const std::string installId = submit("claude-code", "install");

  // While it waits at its gate: a running install with the display name.
  json::Value running;
  for (int i = 0; i < 200; ++i) {
    running = value("agent_task_status", {{"taskId", installId}});
    if (running["phase"] == "installing") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(running["ok"], false);
  EXPECT_EQ(running["done"], false);
  EXPECT_TRUE(running["message"].get<std::string>().starts_with("Claude Code 正在")) << running;
  EXPECT_EQ(running["snapshot"]["status"], "installing");
  EXPECT_EQ(running["snapshot"]["logPath"], nullptr);

  ::orvane::testing::writeFile(gate, "");
  const json::Value done = statusUntilDone(installId);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["snapshot"]["status"], "installed");
  // Diagnostics are on by default: an ended task names its log.
  EXPECT_EQ(done["snapshot"]["logPath"], (stateDir() / "logs" / (installId + ".log")).string());
  EXPECT_EQ(done["taskId"], installId);

  const std::string uninstallId = submit("codex", "uninstall");
  const json::Value cancelled = value("agent_task_cancel", {{"taskId", uninstallId}});
  EXPECT_EQ(cancelled["taskId"], uninstallId);
  const json::Value ended = statusUntilDone(uninstallId);
  EXPECT_EQ(ended["done"], true);
  EXPECT_EQ(ended["ok"], false);
  EXPECT_EQ(ended["snapshot"]["status"], "error");

  // Newest first, in the desktop's form of the task record.
  const json::Value tasks = value("agent_task_list");
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["taskId"], uninstallId);
  EXPECT_EQ(tasks[1]["taskId"], installId);
  EXPECT_EQ(tasks[1]["status"], "completed");
  EXPECT_TRUE(tasks[1].contains("requiresReboot"));

  // The Linux daemon has no ChatGPT continuation: its refusal reaches the
  // page and the row's record names the agent "chatgpt".
  const std::string refused = failure("agent_task_continue_chatgpt_install", {{"taskId", installId}});
  EXPECT_EQ(refused, "no pending ChatGPT installation requires continuation");
  // An unknown task is the daemon's own text for a refused request, not the
  // text for a reply without a task.
  const std::string unknown = failure("agent_task_status", {{"taskId", "task-unknown"}});
  EXPECT_EQ(unknown, "task not found");
  EXPECT_NE(unknown, kTaskMissing);

  bool continueRecorded = false, statusRecorded = false;
  for (const json::Value& record : records()) {
    if (record["operation"] == "task-continue-chatgpt-install") {
      continueRecorded = record["agentId"] == "chatgpt" && record["detail"] == refused;
    }
    if (record["operation"] == "task-status") statusRecorded = record["sessionId"] == "task-unknown";
  }
  EXPECT_TRUE(continueRecorded);
  EXPECT_TRUE(statusRecorded);

  EXPECT_EQ(value("local_runtime_versions"),
            json::Value::parse(R"({"desktopVersion":"0.2.152","daemonVersion":"0.2.152"})"));
}

class BrokenAgentTest : public testing::AgentCommandsFixture {
 protected:
  BrokenAgentTest() { agentProgram_ = writeBrokenAgent(dir_ / "broken" / "orvane-agent"); }

  static fs::path writeBrokenAgent(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ::orvane::testing::writeFile(path, "#!/bin/sh\necho broken >&2\nexit 3\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(BrokenAgentTest, VersionsNeverFailAndTaskCommandsPassTheDaemonText) {
  EXPECT_EQ(value("local_runtime_versions"),
            json::Value::parse(R"({"desktopVersion":"0.2.152","daemonVersion":null})"));
  EXPECT_FALSE(failure("agent_task_list").empty());
}

}  // namespace
}  // namespace orvane::desktop
