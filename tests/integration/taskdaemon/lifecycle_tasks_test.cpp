// Install tasks and sessions on the real path: the agent program's daemon
// runs its job runner against a fake platform service that publishes an
// agent with bash lifecycle scripts, and its sessions run the real profile
// mode.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "common/encoding.h"
#include "common/json.h"
#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "lifecycle-token-51c2";
constexpr const char* kDevice = "device-from-platform";

class LifecycleTasksTest : public ::testing::Test {
 protected:
  LifecycleTasksTest() {
    platform.route("POST", "/v1/devices/register", [](const RecordedRequest&) {
      return jsonReply(200, std::string(R"({"deviceId":")") + kDevice + "\"}");
    });
    platform.route("POST", "/v1/account/agents/state", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
    platform.route("POST", "/v1/diagnostics/events", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
  }

  void start() {
    agent.publishOn(platform);
    ASSERT_TRUE(daemon.start());
  }

  json::Value submit(const std::string& operation) {
    return daemon.ask({{"action", "submit"},
                       {"job",
                        {{"apiUrl", platform.baseURL()},
                         {"agentId", agent.agentId()},
                         {"operation", operation},
                         {"accessToken", kToken}}}});
  }

  json::Value status(const std::string& id) { return daemon.ask({{"action", "status"}, {"taskId", id}})["task"]; }

  static bool isFinal(const json::Value& task) {
    static const std::set<std::string> final = {"completed", "failed", "cancelled", "interrupted", "needs-reboot"};
    return final.contains(task.value("status", ""));
  }

  // Runs the task to its end; the phases it was seen in, in order.
  json::Value runTask(const std::string& operation, std::vector<std::string>* phases = nullptr) {
    const json::Value reply = submit(operation);
    EXPECT_EQ(reply.value("ok", false), true) << json::marshal(reply);
    const std::string id = reply["task"].value("taskId", "");
    json::Value task;
    EXPECT_TRUE(waitUntil(
        [&] {
          task = status(id);
          const std::string phase = task.value("phase", "");
          if (phases != nullptr && (phases->empty() || phases->back() != phase)) phases->push_back(phase);
          return isFinal(task);
        },
        30s, 5ms));
    return task;
  }

  std::string taskLog(const std::string& id) {
    return daemon.ask({{"action", "log"}, {"taskId", id}}).value("log", "");
  }

  // The detection result the profile mode prints for the installed cache.
  std::string detect() {
    const RunResult run = runProgram({ORVANE_AGENT_BIN, "profile", "--agent", agent.agentId(), "--operation", "detect",
                                      "--cache-file", cacheFile().string()},
                                     "", daemon.env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }

  fs::path cacheFile() const { return agent.cacheFile(daemon.env.at("XDG_CACHE_HOME"), platform.baseURL()); }

  TempDir tmp;
  FakePlatform platform;
  LifecycleAgent agent{"fake-agent", tmp.path() / "install"};
  TestDaemon daemon{ORVANE_AGENT_BIN, tmp};
};

TEST_F(LifecycleTasksTest, InstallDetectUpgradeAndUninstallThroughTasks) {
  start();
  std::vector<std::string> phases;
  json::Value task = runTask("install", &phases);
  ASSERT_EQ(task["status"], "completed") << json::marshal(task) << taskLog(task.value("taskId", ""));
  EXPECT_EQ(task["message"], "fake-agent 安装完成");
  EXPECT_EQ(task["progress"], 100);
  // Phases come and go quickly; those seen keep their order (a new task is
  // "preparing" before its worker runs, and the job prepares again).
  const std::vector<std::string> order = {"preparing", "running", "preparing", "installing", "verifying", "completed"};
  auto next = order.begin();
  for (const std::string& phase : phases) {
    next = std::find(next, order.end(), phase);
    EXPECT_NE(next, order.end()) << "phase " << phase << " out of order";
  }
  const std::string log = taskLog(task["taskId"]);
  for (const std::string& line : {std::string(R"("msg":"task phase","phase":"installing","message":"正在安装 Agent")"),
                                  std::string(R"("msg":"published script output")"), std::string("installed 1.0.0"),
                                  std::string(R"("msg":"install job completed")")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(detect(), R"({"status":"installed","path":")" + (agent.home() / "bin" / "fake-agent").string() +
                          R"(","version":"1.0.0"})" + "\n");

  task = runTask("upgrade");
  ASSERT_EQ(task["status"], "completed") << taskLog(task.value("taskId", ""));
  EXPECT_EQ(task["message"], "fake-agent 升级完成");
  EXPECT_NE(detect().find(R"("version":"2.0.0")"), std::string::npos);

  task = runTask("uninstall");
  ASSERT_EQ(task["status"], "completed") << taskLog(task.value("taskId", ""));
  EXPECT_EQ(task["message"], "fake-agent 卸载完成");
  EXPECT_EQ(detect(), "{\"status\":\"not_installed\"}\n");

  // Install and upgrade told the platform the new state, for the device it
  // registered; the uninstall had no device of its own to speak for.
  const auto reports = platform.requestsTo("/v1/account/agents/state");
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) {
    const json::Value body = json::parse(report.body).value();
    EXPECT_EQ(body["deviceId"], kDevice);
    EXPECT_EQ(body["status"], "installed");
    EXPECT_EQ(report.header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(LifecycleTasksTest, FailingScriptFailsTheTaskWithItsOutputInTheLog) {
  agent.script("install", "echo broken installer >&2\nexit 7\n");
  start();
  const json::Value task = runTask("install");
  EXPECT_EQ(task["status"], "failed");
  const std::string log = taskLog(task["taskId"]);
  EXPECT_NE(log.find("broken installer"), std::string::npos) << log;
  EXPECT_NE(log.find("workflow action fake-agent.install failed"), std::string::npos) << log;
  const auto reports = platform.requestsTo("/v1/account/agents/state");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body).value()["status"], "failed");
}

TEST_F(LifecycleTasksTest, AFailingStepIsFixedByThePlatformsRecoveryPlan) {
  const fs::path fixed = agent.home() / "dependency";
  agent.script("install", "test -f '" + fixed.string() + "' || { echo missing dependency >&2; exit 1; }\n");
  auto config = agent.runtimeConfig();
  for (auto& workflow : config["workflows"]) {
    if (workflow["operation"] == "install") workflow["steps"][0]["aiEnabled"] = true;
  }
  const json::Value plan = {
      {"schemaVersion", 1},
      {"status", "running"},
      {"execution",
       {{"runner", "script-v1"},
        {"steps", {{{"interpreter", "shell"}, {"script", "mkdir -p '" + agent.home().string() + "' && touch '" + fixed.string() + "'"}}}}}}};
  platform.route("POST", "/v1/agent-actions/ai/start", [plan](const RecordedRequest&) {
    return jsonReply(200, json::marshal({{"runId", "run-7"}, {"turn", 1}, {"result", plan}}));
  });
  platform.route("POST", "/v1/agent-actions/ai/run-7/result", [](const RecordedRequest&) {
    return jsonReply(200, R"({"runId":"run-7","turn":2,"result":{"schemaVersion":1,"status":"completed"}})");
  });
  agent.publishOn(platform, config);
  ASSERT_TRUE(daemon.start());
  const json::Value task = runTask("install");
  EXPECT_EQ(task["status"], "completed") << taskLog(task.value("taskId", ""));
  EXPECT_TRUE(fs::exists(fixed));
  const auto started = platform.requestsTo("/v1/agent-actions/ai/start");
  ASSERT_EQ(started.size(), 1u);
  const json::Value body = json::parse(started[0].body).value();
  EXPECT_EQ(body["deviceId"], kDevice);
  EXPECT_NE(body["environment"]["staticError"].get<std::string>().find("missing dependency"), std::string::npos);
  const auto submitted = platform.requestsTo("/v1/agent-actions/ai/run-7/result");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(json::parse(submitted[0].body).value()["result"]["ok"], true);
}

bool processGone(const std::string& pidFile) {
  std::ifstream in(pidFile);
  int pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(LifecycleTasksTest, CancelMidScriptLeavesNoProcess) {
  const fs::path scriptPid = tmp.path() / "script.pid";
  const fs::path sleepPid = tmp.path() / "sleep.pid";
  agent.script("install", "echo $$ > '" + scriptPid.string() + "'\nsleep 300 &\necho $! > '" + sleepPid.string() +
                              "'\nwait\n");
  start();
  const std::string id = submit("install")["task"].value("taskId", "");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(sleepPid) && fs::file_size(sleepPid) > 0; }, 20s));
  const json::Value reply = daemon.ask({{"action", "cancel"}, {"taskId", id}}, 17s);
  EXPECT_EQ(reply["task"]["status"], "cancelled") << json::marshal(reply);
  EXPECT_TRUE(waitUntil([&] { return processGone(scriptPid.string()) && processGone(sleepPid.string()); }, 10s));
}

TEST_F(LifecycleTasksTest, AScriptOutlivesItsDaemonWithoutDyingOfItsOutput) {
  const fs::path running = tmp.path() / "running";
  const fs::path release = tmp.path() / "release";
  const fs::path survived = tmp.path() / "survived";
  agent.script("install", "touch '" + running.string() + "'\nwhile [ ! -f '" + release.string() +
                              "' ]; do echo still installing; sleep 0.05; done\necho done\necho done >&2\ntouch '" +
                              survived.string() + "'\n");
  start();
  submit("install");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(running); }, 20s));
  ASSERT_TRUE(daemon.kill());
  // The script writes on after the daemon that read its output is gone.
  std::this_thread::sleep_for(300ms);
  writeFile(release, "");
  EXPECT_TRUE(waitUntil([&] { return fs::exists(survived); }, 10s));
}

TEST_F(LifecycleTasksTest, RebootMarkerEndsTheTaskNeedingARestart) {
  agent.script("install", "echo ORVANE_REBOOT_REQUIRED=true >> \"$ORVANE_RESULT_FILE\"\n");
  start();
  const json::Value task = runTask("install");
  EXPECT_EQ(task["status"], "needs-reboot") << taskLog(task.value("taskId", ""));
  EXPECT_EQ(task["requiresReboot"], true);
}

TEST_F(LifecycleTasksTest, SessionRunsTheStartWorkflowInItsTerminal) {
  start();
  ASSERT_EQ(runTask("install")["status"], "completed");

  json::Value spec = daemon.commandSessionSpec(tmp.path(), "s1", agent.agentId(), {"unused"}, tmp.path());
  spec["args"] = {"profile", "--agent", agent.agentId(), "--operation", "start", "--cache-file", cacheFile().string()};
  const json::Value started = daemon.ask({{"action", "session_start"}, {"session", spec}});
  ASSERT_EQ(started.value("ok", false), true) << json::marshal(started);

  std::string output;
  std::uint64_t cursor = 0;
  const auto poll = [&](const std::string& needle) {
    return waitUntil(
        [&] {
          const json::Value reply = daemon.ask({{"action", "session_attach"}, {"sessionId", "s1"}, {"cursor", cursor}});
          if (!reply.value("ok", false)) return false;
          cursor = reply["value"]["cursor"].get<std::uint64_t>();
          output += encoding::base64StdDecode(reply["value"]["output"].get<std::string>()).value_or("");
          return output.find(needle) != std::string::npos;
        },
        15s, 50ms);
  };
  ASSERT_TRUE(poll("fake-agent 1.0.0 ready")) << output;
  const json::Value control =
      daemon.ask({{"action", "session_control_acquire"}, {"sessionId", "s1"}, {"attachmentId", "window-1"}});
  ASSERT_EQ(control.value("ok", false), true) << json::marshal(control);
  const json::Value wrote = daemon.ask(
      {{"action", "session_write"}, {"sessionId", "s1"}, {"taskId", "window-1"}, {"data", encoding::base64StdEncode("hello\n")}});
  ASSERT_EQ(wrote.value("ok", false), true) << json::marshal(wrote);
  EXPECT_TRUE(poll("agent got: hello")) << output;
  EXPECT_EQ(daemon.ask({{"action", "session_stop"}, {"sessionId", "s1"}}).value("ok", false), true);
}

}  // namespace
}  // namespace orvane::testing
