// Install tasks through a real daemon process: the agent program with a
// scripted job runner, on a socket of the test's own.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>
#include <thread>

#include "support/raw_client.h"
#include "support/programs/scripted_runner.h"
#include "common/json.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "daemon-test-token-9d41";

class TasksDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { env[kJobScriptVariable] = scriptPath.string(); }

  void start() { daemon.start(); }

  void script(const json::Value& value) { writeFile(scriptPath, json::marshal(value)); }

  json::Value ask(json::Value request, std::chrono::milliseconds timeout = 20s) {
    return daemon.ask(std::move(request), timeout);
  }

  json::Value submit(const std::string& agent, const std::string& operation = "install") {
    return ask({{"action", "submit"},
                {"job",
                 {{"apiUrl", "https://platform.test"},
                  {"agentId", agent},
                  {"operation", operation},
                  {"accessToken", kToken}}}});
  }

  json::Value status(const std::string& id) { return ask({{"action", "status"}, {"taskId", id}})["task"]; }

  // Polls the task until `done` holds, handing every copy read to `seen`.
  json::Value waitFor(const std::string& id, const std::function<bool(const json::Value&)>& done,
                      const std::function<void(const json::Value&)>& seen = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
      const json::Value task = status(id);
      if (seen) seen(task);
      if (done(task) || std::chrono::steady_clock::now() > deadline) return task;
      std::this_thread::sleep_for(10ms);
    }
  }
  static bool isFinal(const json::Value& task) {
    static const std::set<std::string> final = {"completed", "failed", "cancelled", "interrupted", "needs-reboot"};
    return final.contains(task.value("status", ""));
  }

  TempDir tmp;
  TestDaemon daemon{ORVANE_AGENT_SCRIPTED_BIN, tmp};
  std::map<std::string, std::string>& env = daemon.env;
  const std::string& endpoint = daemon.endpoint;
  const fs::path& stateDir = daemon.stateDir;
  fs::path scriptPath = tmp.path() / "jobs.json";
};

TEST_F(TasksDaemonTest, ATaskRunsToCompletionThroughItsPhasesAndTheListIsStored) {
  // Each step holds until the test has seen it and opens its gate.
  const fs::path recorded = tmp.path() / "job.json";
  const std::vector<std::pair<std::string, std::int64_t>> phases = {
      {"network", 35}, {"installing", 65}, {"verifying", 90}};
  json::Value steps = json::Value::array();
  for (const auto& [phase, percent] : phases) {
    steps.push_back({{"phase", phase}, {"message", "正在" + phase}, {"gate", (tmp.path() / phase).string()}});
  }
  script({{"*",
           {{"steps", steps},
            {"outcome", "completed"},
            {"message", "codex 安装完成"},
            {"recordJobTo", recorded.string()}}}});
  start();
  const json::Value reply = submit("codex");
  ASSERT_EQ(reply.value("ok", false), true) << json::marshal(reply);
  const std::string id = reply["task"]["taskId"];
  EXPECT_EQ(reply["task"]["status"], "running");
  EXPECT_EQ(reply["task"]["progress"], 5);

  // A second task for the same agent is refused while this one lives.
  EXPECT_EQ(json::marshal(submit("codex", "upgrade")),
            R"({"ok":false,"error":"Agent codex already has a task in progress"})");

  for (const auto& [phase, percent] : phases) {
    const json::Value task = waitFor(id, [&phase](const json::Value& t) { return t["phase"] == phase; });
    EXPECT_EQ(task["status"], "running");
    EXPECT_EQ(task["phase"], phase);
    EXPECT_EQ(task["progress"], percent);
    EXPECT_EQ(task["message"], "正在" + phase);
    writeFile(tmp.path() / phase, "");
  }
  const json::Value done = waitFor(id, isFinal);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["phase"], "completed");
  EXPECT_EQ(done["message"], "codex 安装完成");
  EXPECT_EQ(done["progress"], 100);

  // The job got the token and the trace id; no record keeps the token.
  const json::Value job = json::parse(readFile(recorded)).value();
  EXPECT_EQ(job["accessToken"], kToken);
  EXPECT_EQ(job["traceId"], id);
  const std::string tasksFile = readFile(stateDir / "tasks.json");
  for (const std::string& where : {tasksFile, readFile(stateDir / "logs" / (id + ".log")), readFile(stateDir / "state.db")}) {
    EXPECT_EQ(where.find(kToken), std::string::npos);
  }
  const json::Value list = ask({{"action", "list"}});
  EXPECT_EQ(tasksFile, json::marshalIndent(list["tasks"], "  "));
  EXPECT_NE(ask({{"action", "log"}, {"taskId", id}}).value("log", "").find(R"("msg":"task phase","phase":"installing")"),
            std::string::npos);

  // Once it has ended, a new task for the agent is accepted.
  EXPECT_EQ(submit("codex", "upgrade").value("ok", false), true);
}

TEST_F(TasksDaemonTest, CancelEndsATaskAsCancelledWithinTheLimit) {
  script({{"*", {{"steps", {{{"phase", "network"}, {"message", "正在下载"}}}}, {"waitMs", 60000}}}});
  start();
  const std::string id = submit("gemini", "uninstall")["task"]["taskId"];
  waitFor(id, [](const json::Value& t) { return t["phase"] == "network"; });
  const json::Value reply = ask({{"action", "cancel"}, {"taskId", id}}, 17s);
  EXPECT_EQ(reply["task"]["status"], "cancelled");
  EXPECT_EQ(reply["task"]["message"], "卸载任务已停止");
  EXPECT_EQ(reply["task"]["progress"], 100);
  EXPECT_NE(readFile(stateDir / "logs" / (id + ".log")).find(R"("msg":"agent job failed","error":"context canceled")"),
            std::string::npos);
}

TEST_F(TasksDaemonTest, ARestartRequestEndsInNeedsReboot) {
  script({{"*", {{"outcome", "reboot"}, {"error", "installer exit 3010"}}}});
  start();
  const std::string id = submit("chatgpt")["task"]["taskId"];
  const json::Value done = waitFor(id, isFinal);
  EXPECT_EQ(done["status"], "needs-reboot");
  EXPECT_EQ(done["phase"], "needs-reboot");
  EXPECT_EQ(done["requiresReboot"], true);
  EXPECT_EQ(done["message"], "系统要求重启。重启后返回 Agents 页面继续安装。");
  // The continuation is refused clearly on this system.
  EXPECT_EQ(json::marshal(ask({{"action", "continue_chatgpt_install"}, {"taskId", id}})),
            R"({"ok":false,"error":"ChatGPT MSIX package registration is not supported on this platform"})");
}

TEST_F(TasksDaemonTest, ATaskRunningWhenTheDaemonIsKilledReadsInterruptedAfterARestart) {
  script({{"*", {{"steps", {{{"phase", "installing"}, {"message", "正在安装"}}}}, {"waitMs", 60000}}}});
  start();
  const std::string id = submit("claude")["task"]["taskId"];
  waitFor(id, [](const json::Value& t) { return t["phase"] == "installing"; });
  EXPECT_EQ(daemon.kill(), 128 + SIGKILL);
  start();
  const json::Value task = status(id);
  EXPECT_EQ(task["status"], "interrupted");
  EXPECT_EQ(task["message"], "后台服务曾异常退出，任务状态无法恢复");
  EXPECT_EQ(task["progress"], 100);
  EXPECT_EQ(task["phase"], "installing");
  EXPECT_EQ(readFile(stateDir / "tasks.json"), json::marshalIndent(ask({{"action", "list"}})["tasks"], "  "));
  // The agent is free again.
  EXPECT_EQ(submit("claude").value("ok", false), true);
}

TEST_F(TasksDaemonTest, TheLogActionReturnsTheTailAndRefusesEscapes) {
  script({{"*", {{"outcome", "completed"}}}});
  // A stored task whose id and log path lead out of the logs folder.
  fs::create_directories(stateDir);
  writeFile(tmp.path() / "outside.log", "outside\n");
  const json::Value stored = json::Value::array({{{"taskId", "../../outside"},
                                                  {"agentId", "x"},
                                                  {"operation", "install"},
                                                  {"status", "completed"},
                                                  {"message", "m"},
                                                  {"progress", 100},
                                                  {"createdAt", "2020-01-01T00:00:00Z"},
                                                  {"updatedAt", "2020-01-01T00:00:00Z"},
                                                  {"logPath", (stateDir / "logs" / "../../outside.log").string()}}});
  writeFile(stateDir / "tasks.json", json::marshal(stored));
  start();
  EXPECT_EQ(json::marshal(ask({{"action", "log"}, {"taskId", "../../outside"}})),
            R"({"ok":false,"error":"task log path is invalid"})");

  const std::string id = submit("codex")["task"]["taskId"];
  waitFor(id, isFinal);
  const fs::path log = stateDir / "logs" / (id + ".log");
  auto logReply = [&] {
    const auto reply = rawExchange(endpoint, "{\"version\":17,\"action\":\"log\",\"taskId\":\"" + id + "\"}\n");
    return reply.value_or("");
  };
  const std::string exact = "F" + std::string(262143, 'a');
  writeFile(log, exact);
  EXPECT_EQ(logReply(), "{\"ok\":true,\"log\":\"" + exact + "\"}\n");
  writeFile(log, exact + "Z");
  EXPECT_EQ(logReply(), "{\"ok\":true,\"log\":\"[日志过长，已截取最后 256 KB]\\n" + exact.substr(1) + "Z\"}\n");
  // The cut falls after the first byte of a three-byte character.
  writeFile(log, "\xE2\x82\xAC" + std::string(262142, 'x'));
  EXPECT_EQ(logReply(),
            "{\"ok\":true,\"log\":\"[日志过长，已截取最后 256 KB]\\n\\ufffd\\ufffd" + std::string(262142, 'x') + "\"}\n");
}

}  // namespace
}  // namespace orvane::testing
