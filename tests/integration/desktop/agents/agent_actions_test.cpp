// Agent actions against the real daemon: install, upgrade and uninstall
// submitted as tasks (the job runner plays a script), the refusals that
// start nothing, and managed services run by the daemon as app runtimes
// whose address reaches a recorder of the system opener.

#include <gtest/gtest.h>

#include <mutex>

#include "agent_commands_fixture.h"
#include "desktop/agents/app_runtimes.h"
#include "desktop/agents/runtime_profiles.h"
#include "support/lifecycle_agent.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

json::Value request(const std::string& agent, const std::string& action, const std::string& url) {
  return {{"request", {{"agent", agent}, {"action", action}, {"platformApiUrl", url}}}};
}

class TaskActionsTest : public testing::AgentCommandsFixture {
 protected:
  TaskActionsTest() {
    agentProgram_ = fs::canonical(ORVANE_AGENT_SCRIPTED_BIN);
    ::orvane::testing::writeFile(scriptPath_, json::Value{{"*",
                                                            {{"waitMs", 60000},
                                                             {"outcome", "completed"},
                                                             {"recordJobTo", (dir_ / "job.json").string()}}}}
                                                  .dump());
    // The session side records the stops it is asked for.
    sessions_.stopSessions = [this](std::string_view agentId) -> Status {
      const std::lock_guard lock(mu_);
      stops_.emplace_back(agentId);
      if (failStops_) return fail("停止会话失败：daemon said no");
      return {};
    };
  }

  std::vector<std::string> stops() {
    const std::lock_guard lock(mu_);
    return stops_;
  }

  std::vector<json::Value> actionRecords() {
    std::vector<json::Value> found;
    for (json::Value& record : records()) {
      if (record["errorClass"] == "agent_action_failed") found.push_back(std::move(record));
    }
    return found;
  }

  fs::path scriptPath_ = dir_ / "job-script.json";
  const ::orvane::testing::ScopedEnv scriptEnv_{"ORVANE_TEST_JOB_SCRIPT", scriptPath_.c_str()};
  std::mutex mu_;
  std::vector<std::string> stops_;
  bool failStops_ = false;
};

TEST_F(TaskActionsTest, TasksAreSubmittedAndFailuresRecorded) {
  // Detection and tasks need the platform: three spaces are blank.
  EXPECT_EQ(failure("agent_action", request("codex", "detect", "   ")), "安装服务暂时不可用");
  EXPECT_FALSE(fs::exists(stateDir())) << "nothing should have started";

  // An install without a token: the job carries "" and the running task
  // answers (its message depends on whether its first log line is written).
  json::Value install = request("claude-code", "install", "http://127.0.0.1:9/api");
  install["request"]["accountId"] = "account-1";
  const json::Value reply = value("agent_action", install);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["done"], false);
  EXPECT_FALSE(reply["message"].get<std::string>().empty());
  EXPECT_EQ(reply["snapshot"]["status"], "installing");
  EXPECT_TRUE(reply["taskId"].get<std::string>().starts_with("task-"));
  json::Value job;
  for (int i = 0; i < 200 && job.is_null(); ++i) {
    if (fs::exists(dir_ / "job.json")) job = json::Value::parse(::orvane::testing::readFile(dir_ / "job.json"));
    else std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(job["agentId"], "claude-code");
  EXPECT_EQ(job["apiUrl"], "http://127.0.0.1:9/api");
  EXPECT_EQ(job["accountId"], "account-1");
  EXPECT_TRUE(stops().empty());

  // Uninstalling "codex" stops its sessions first; a failed stop submits
  // nothing. "Codex" is another agent.
  failStops_ = true;
  EXPECT_EQ(failure("agent_action", request("codex", "uninstall", "http://p")), "停止会话失败：daemon said no");
  EXPECT_EQ(stops(), std::vector<std::string>{"codex"});
  EXPECT_EQ(value("agent_task_list").size(), 1u);
  // The message depends on whether the task's first log line is written yet.
  EXPECT_EQ(value("agent_action", request("Codex", "uninstall", "http://p"))["snapshot"]["status"], "uninstalling");
  EXPECT_EQ(stops(), std::vector<std::string>{"codex"});
  failStops_ = false;
  EXPECT_EQ(value("agent_action", request("codex", "uninstall", "http://p"))["snapshot"]["status"], "uninstalling");
  EXPECT_EQ(stops(), (std::vector<std::string>{"codex", "codex"}));

  // The daemon's own refusals pass through.
  const std::string twice = failure("agent_action", request("claude-code", "upgrade", "http://p"));
  EXPECT_NE(twice.find("Agent claude-code already has a task in progress"), std::string::npos) << twice;
  const std::string empty = failure("agent_action", request("", "install", "http://p"));
  EXPECT_NE(empty.find("invalid Agent task"), std::string::npos) << empty;

  // Every failure is "Agent 操作失败", every reply that is not ok (a task
  // that has only started) "Agent 操作未成功".
  const auto recorded = actionRecords();
  ASSERT_GE(recorded.size(), 6u);
  EXPECT_EQ(recorded[0]["operation"], "detect");
  EXPECT_EQ(recorded[0]["errorStage"], "detect");
  EXPECT_EQ(recorded[0]["errorMessage"], "Agent 操作失败");
  EXPECT_EQ(recorded[0]["detail"], "安装服务暂时不可用");
  EXPECT_EQ(recorded[1]["agentId"], "claude-code");
  EXPECT_EQ(recorded[1]["operation"], "install");
  EXPECT_EQ(recorded[1]["errorMessage"], "Agent 操作未成功");
  EXPECT_EQ(recorded[1]["detail"], reply["message"]);
  EXPECT_EQ(recorded[2]["errorMessage"], "Agent 操作失败");
  EXPECT_EQ(recorded[2]["detail"], "停止会话失败：daemon said no");

  // A request the command cannot read never reaches the body.
  json::Value capital = request("codex", "Start", "http://p");
  EXPECT_TRUE(failure("agent_action", capital).starts_with("invalid args `request` for command `agent_action`"));
}

// A recorder of the system opener first on PATH.
class ManagedRuntimeTest : public testing::AgentCommandsFixture {
 protected:
  ManagedRuntimeTest() {
    agentProgram_ = fs::canonical(ORVANE_RUNTIME_TEST_AGENT);
    fs::create_directories(dir_ / "bin");
    ::orvane::testing::writeFile(dir_ / "bin" / "xdg-open",
                                 "#!/bin/sh\necho \"$1\" >> '" + (dir_ / "opened").string() + "'\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  AgentRuntimeProfile profile(const std::string& agent, const json::Value& script) {
    const fs::path cache = dir_ / ("cache-" + agent + ".json");
    ::orvane::testing::writeFile(cache, script.dump());
    AgentRuntimeProfile result = defaultRuntimeProfile(agent);
    result.capabilities = {{"managedService", true}};
    result.cachePath = cache.string();
    return result;
  }

  static AgentActionRequest start(const std::string& agent) {
    AgentActionRequest request;
    request.agent = agent;
    request.action = AgentAction::start;
    request.platformApiUrl = "http://p";
    return request;
  }

  const std::string path_ = (dir_ / "bin").string() + ":" + std::getenv("PATH");
  const ::orvane::testing::ScopedEnv pathEnv_{"PATH", path_.c_str()};
};

TEST_F(ManagedRuntimeTest, AServiceGoesReadyItsAddressIsOpenedAndItStops) {
  const json::Value script = {
      {"serve", 200}, {"script", "sleep 0.5; echo \"dsh web: http://127.0.0.1:$ORVANE_RUNTIME_PORT/studio\""}};
  auto launched = launchManagedRuntime(store(), start("web-studio"), profile("web-studio", script));
  ASSERT_TRUE(launched) << launched.error().message();
  EXPECT_TRUE(launched->ok);
  EXPECT_EQ(launched->message, "Web Studio 已启动");
  ASSERT_TRUE(launched->launchUrl);
  EXPECT_TRUE(launched->launchUrl->starts_with("http://127.0.0.1:")) << *launched->launchUrl;
  ASSERT_TRUE(launched->snapshot);
  EXPECT_EQ(launched->snapshot->status, "installed");
  EXPECT_TRUE(launched->snapshot->logPath);
  EXPECT_EQ(::orvane::testing::readFile(dir_ / "opened"), *launched->launchUrl + "\n");

  auto stopped = stopManagedRuntime(store(), "web-studio");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->message, "Web Studio 已停止");
  EXPECT_EQ(stopped->snapshot->logPath, launched->snapshot->logPath);

  // A service the daemon does not know counts as stopped.
  auto unknown = stopManagedRuntime(store(), "never-started");
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_EQ(unknown->message, "Never Started 已停止");
  EXPECT_FALSE(unknown->snapshot->logPath);
}

TEST_F(ManagedRuntimeTest, AServiceThatNeverShowsItsAddressIsNotReadyAtTheLimit) {
  const RuntimeWait wait{.limit = 1500ms, .pollPause = 50ms, .now = {}, .sleep = {}};
  auto launched = launchManagedRuntime(store(), start("quiet"), profile("quiet", {{"script", "sleep 60"}}), wait);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message(), "Quiet 服务未就绪（starting），请查看应用启动日志");
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  ASSERT_TRUE(stopManagedRuntime(store(), "quiet"));

  AgentRuntimeProfile missing = profile("quiet", json::Value::object());
  missing.cachePath = "  ";
  EXPECT_EQ(launchManagedRuntime(store(), start("quiet"), missing).error().message(),
            "Agent runtime cache is unavailable; refresh the runtime library first");
  missing.cachePath = "relative.json";
  EXPECT_EQ(launchManagedRuntime(store(), start("quiet"), missing).error().message(),
            "Agent runtime cache does not exist: relative.json");
}

}  // namespace
}  // namespace orvane::desktop

namespace orvane::desktop {
namespace {

// App agents run one workflow operation through the profile helper, here
// the real profile mode running a published workflow of one bash step.
class AppOperationTest : public testing::AgentCommandsFixture {
 protected:
  AppOperationTest() { agentProgram_ = fs::canonical(ORVANE_AGENT_BIN); }

  // The profile the runtime-profile run answers for `operation`: its
  // published workflow, one step running `script`.
  AgentRuntimeProfile profile(const std::string& operation, const std::string& script) {
    ::orvane::testing::LifecycleAgent published("notes-app", dir_ / "notes-app");
    published.clearScripts();
    published.script(operation, script);
    const json::Value config = json::Value::parse(published.runtimeConfig().dump());
    AgentRuntimeProfile result = defaultRuntimeProfile("notes-app");
    result.runnerKind = "workflow";
    result.workflow = config["workflows"][0];
    result.scripts = config["scripts"].get<std::vector<json::Value>>();
    return result;
  }

  Result<AgentTaskReply> run(const std::string& operation, const std::string& script,
                             const AgentActionRequest& r = request()) {
    return runAppOperation(store(), r, operation, profile(operation, script));
  }

  static AgentActionRequest request() {
    AgentActionRequest r;
    r.agent = "notes-app";
    r.action = AgentAction::start;
    r.platformApiUrl = "http://p";
    return r;
  }
};

TEST_F(AppOperationTest, OperationsAnswerTheirTextsAndFailuresTheirOutput) {
  const fs::path seen = dir_ / "version";
  // The installed version is set even when there is none.
  auto launched = run("launchApp", "printenv ORVANE_AGENT_VERSION > '" + seen.string() + "'");
  ASSERT_TRUE(launched) << launched.error().message();
  EXPECT_EQ(launched->message, "Notes App 已打开");
  EXPECT_EQ(launched->snapshot->status, "installed");
  EXPECT_EQ(::orvane::testing::readFile(seen), "\n");
  EXPECT_EQ(run("restartApp", "true")->message, "Notes App 已重启");
  EXPECT_EQ(run("stopApp", "true")->message, "Notes App 已停止");
  EXPECT_EQ(run("other", "true")->message, "Notes App 操作完成");

  auto failed = run("launchApp", "echo 'Error: port in use' >&2; exit 4");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Notes App操作失败：")) << failed.error().message();
  EXPECT_NE(failed.error().message().find("port in use"), std::string::npos) << failed.error().message();

  AgentActionRequest elsewhere = request();
  elsewhere.workingDirectory = (dir_ / "missing").string();
  EXPECT_EQ(run("launchApp", "true", elsewhere).error().message(), "工作目录不存在或不可访问");
}

}  // namespace
}  // namespace orvane::desktop
