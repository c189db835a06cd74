// Daemon requests through a stand-in of the agent program: the command line
// and standard input each action gets, every failure text, and what a
// failure leaves behind (the ready daemon forgotten, one diagnostics record).

#include "desktop/daemonclient/task_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/errortext/error_classification.h"
#include "support/json_lines.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kEndpoint = R"(\\.\pipe\Orvane)";

TEST(TaskActionLimit, ByExactActionText) {
  const struct {
    std::string_view action;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"cancel", 20s},          {"session_stop", 20s},        {"routing_prepare", 70s},
      {"routing_verify", 70s},  {"routing_commit", 70s},      {"routing_refresh_types", 70s},
      {"routing_refresh_candidate", 70s}, {"api_catalog_refresh", 70s}, {"routing_finish", 8s},
      {"routing_rollback", 8s}, {"Cancel", 8s},               {"info", 8s},
      {"state_get", 8s},
  };
  for (const auto& c : cases) EXPECT_EQ(taskActionLimit(c.action), c.limit) << c.action;
}

TEST(TaskInvocation, KeyOnlyAsItsOwnArgumentAndPayloadOnStandardInput) {
  const std::vector<std::string> base = {"task", "--endpoint", std::string(kEndpoint), "--action"};
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = base;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const struct {
    std::string_view action;
    std::optional<std::string> taskId;
    std::optional<json::Value> payload;
    std::vector<std::string> args;
    std::optional<std::string> input;
  } cases[] = {
      {"state_get", {}, json::parse(R"({"key":"__orvane_protocol_probe"})").value(),
       with({"state_get", "--key", "__orvane_protocol_probe"}), std::nullopt},
      {"state_put", {}, json::parse(R"({"key":"agent_snapshots","value":{"b":1,"a":[true]}})").value(),
       with({"state_put", "--key", "agent_snapshots"}), R"({"a":[true],"b":1})"},
      {"state_put", {}, json::parse(R"({"key":"k"})").value(), with({"state_put", "--key", "k"}), R"({"key":"k"})"},
      {"cancel", "task-1", std::nullopt, with({"cancel", "--task-id", "task-1"}), std::nullopt},
      {"state_get", {}, json::parse(R"({"key":5})").value(), with({"state_get"}), std::nullopt},
      // Keys of other actions stay in the payload.
      {"session_stop", {}, json::parse(R"({"sessionId":"s1","key":"x"})").value(), with({"session_stop"}),
       R"({"key":"x","sessionId":"s1"})"},
  };
  for (const auto& c : cases) {
    const TaskInvocation invocation = taskInvocation(kEndpoint, c.action, c.taskId, c.payload);
    EXPECT_EQ(invocation.args, c.args) << c.action;
    EXPECT_EQ(invocation.input, c.input) << c.action;
  }
}

// A store whose agent program is the stand-in, in a temporary folder, with
// the client diagnostics written there too.
class TaskHelperTest : public ::testing::Test {
 protected:
  TaskHelperTest() {
    fs::create_directories(bin());
    fs::create_symlink(ORVANE_AGENT_STANDIN, bin() / "orvane-agent");
  }

  TaskStore& store(std::chrono::milliseconds limit = 8s) {
    DaemonClientWiring wiring;
    wiring.locateAgent = [this] { return locateAgentProgram({.resources = std::nullopt, .program = bin()}); };
    wiring.dataDirectory = [this]() -> Result<fs::path> { return dir_ / "Orvane"; };
    wiring.taskLimit = [limit](std::string_view) { return limit; };
    wiring.diagnostics = &diagnostics_;
    store_.emplace(std::move(wiring));
    return *store_;
  }

  fs::path bin() const { return dir_ / "bin"; }
  void setMode(const std::string& mode) { testing::writeFile(bin() / "standin-mode", mode + "\n"); }
  std::string lastCall() const { return testing::readFile(bin() / "standin-call"); }

  std::vector<json::Value> records() const { return testing::readJsonLines(dir_ / "logs" / kDiagnosticsLogFile); }

  testing::TempDir dir_;
  ClientDiagnostics diagnostics_{{.enabled = {},
                                  .logDirectory = [this]() -> Result<fs::path> { return dir_ / "logs"; },
                                  .unixMillis = {},
                                  .replaceFile = {},
                                  .showFolder = {}}};
  std::optional<TaskStore> store_;
};

TEST_F(TaskHelperTest, EveryFailureTextInOrder) {
  const std::string failLine = "task daemon request: dial failed: connection refused";
  const struct {
    std::string mode;
    std::string expected;  // the whole text, or its start when `prefixOnly`
    bool prefixOnly = false;
  } cases[] = {
      {R"(reply:{"ok":false,"error":"unsupported action"})", "unsupported action"},
      {R"(reply:{"ok":false})", "后台任务请求失败"},
      // A refusal ends the run with status 1 but prints its reply: the
      // daemon's own text, unchanged.
      {R"(refuse:{"ok":false,"error":"请先登录 Orvane 账号"})", "请先登录 Orvane 账号"},
      {R"(refuse:{"ok":false})", "后台任务请求失败"},
      // A failed run whose output is not a refusal is the run's failure.
      {R"(refuse:{"ok":true})", std::string(classifyErrorText("task daemon request: refused")) + ": ", true},
      {"fail", std::string(classifyErrorText(failLine)) + ": " + failLine},
      // A reply read while the helper still runs counts only once it exits 0.
      {R"(reply-then-fail:{"ok":true})", std::string(classifyErrorText(failLine)) + ": " + failLine},
      {"garbage", "后台任务响应无效：", true},
      {R"(reply:{"ok":true} {"ok":true})", "后台任务响应无效：", true},
      {"reply:", "后台任务响应无效：", true},
      {"sleep", "后台任务客户端异常：Agent probe timed out", true},
  };
  TaskStore& tasks = store(500ms);
  for (const auto& c : cases) {
    setMode(c.mode);
    auto reply = runTaskHelper(tasks, kEndpoint, "info");
    ASSERT_FALSE(reply) << c.mode;
    if (c.prefixOnly) {
      EXPECT_TRUE(reply.error().message().starts_with(c.expected)) << c.mode << ": " << reply.error().message();
    } else {
      EXPECT_EQ(reply.error().message(), c.expected) << c.mode;
    }
  }
  setMode("garbage");
  EXPECT_TRUE(runTaskHelper(tasks, kEndpoint, "info").error().message().ends_with("; output=<html>not a reply</html>"));
  setMode("reply:");
  EXPECT_TRUE(runTaskHelper(tasks, kEndpoint, "info").error().message().ends_with("; stdoutBytes=0"));
  setMode(R"(reply:{"ok":true} {"ok":true})");
  EXPECT_NE(runTaskHelper(tasks, kEndpoint, "info").error().message().find(R"(; output={"ok":true} {"ok":true})"),
            std::string::npos);
}

TEST_F(TaskHelperTest, ReplyDecodesAndStandardInputCarriesOnlyTheValue) {
  setMode(R"(reply:{"ok":true,"log":"line one"})");
  auto reply = runTaskHelper(store(), kEndpoint, "state_put", std::nullopt,
                             json::parse(R"({"key":"agent_snapshots","value":{"token":"t0p"}})").value());
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->log, "line one");
  EXPECT_EQ(lastCall(), "task\n--endpoint\n" + std::string(kEndpoint) +
                            "\n--action\nstate_put\n--key\nagent_snapshots\nstdin:pipe\n{\"token\":\"t0p\"}");
  EXPECT_TRUE(records().empty());

  // state_get reads the null device: the key went on the command line.
  ASSERT_TRUE(runTaskHelper(*store_, kEndpoint, "state_get", std::nullopt, json::Value{{"key", "k"}}));
  EXPECT_TRUE(lastCall().ends_with("--key\nk\nstdin:null\n")) << lastCall();
}

TEST_F(TaskHelperTest, APayloadTheChildNeverReadsIsEndedAtTheLimit) {
  setMode("sleep");
  const auto started = std::chrono::steady_clock::now();
  auto reply = runTaskHelper(store(500ms), kEndpoint, "state_put", std::nullopt,
                             json::Value{{"key", "big"}, {"value", std::string(4 << 20, 'x')}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message().starts_with("后台任务客户端异常：Agent probe timed out"))
      << reply.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(TaskHelperTest, AFailureForgetsTheReadyDaemonAndWritesOneRecord) {
  const std::string failLine = "task daemon request: dial failed: connection refused";
  const std::string error = std::string(classifyErrorText(failLine)) + ": " + failLine;
  const struct {
    std::string_view action;
    std::optional<std::string> taskId;
    std::optional<json::Value> payload;
    std::string agentId;
    std::string sessionId;
    std::string detail;
  } cases[] = {
      {"session_stop", std::nullopt, json::parse(R"({"sessionId":"s1"})").value(), "", "s1",
       "endpoint=" + std::string(kEndpoint) + "; action=session_stop; taskId=; sessionId=s1; error=" + error},
      {"cancel", "task-9", std::nullopt, "", "task-9",
       "endpoint=" + std::string(kEndpoint) + "; action=cancel; taskId=task-9; sessionId=task-9; error=" + error},
      {"session_start", "task-9", json::parse(R"({"session":{"agentId":"codex","sessionId":"s2"}})").value(), "codex",
       "s2",
       "endpoint=" + std::string(kEndpoint) + "; action=session_start; taskId=task-9; sessionId=s2; error=" + error},
  };
  TaskStore& tasks = store();
  setMode("fail");
  for (const auto& c : cases) {
    rememberReadyDaemon(tasks, std::string(kEndpoint), "legacy:/x");
    const std::size_t before = records().size();
    auto reply = runTaskHelper(tasks, kEndpoint, c.action, c.taskId, c.payload);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), error);
    EXPECT_FALSE(daemonKnownReady(tasks, kEndpoint)) << c.action;
    const auto all = records();
    ASSERT_EQ(all.size(), before + 1) << c.action;
    const json::Value& record = all.back();
    EXPECT_EQ(record["operation"], "daemon-ipc");
    EXPECT_EQ(record["errorClass"], "daemon_ipc_failed");
    EXPECT_EQ(record["errorStage"], c.action);
    EXPECT_EQ(record["errorMessage"], "本机后台服务通信失败");
    EXPECT_EQ(record["agentId"], c.agentId);
    EXPECT_EQ(record["sessionId"], c.sessionId);
    EXPECT_EQ(record["detail"], c.detail);
  }
}

TEST_F(TaskHelperTest, MissingAgentProgramIsTheRequestsError) {
  DaemonClientWiring wiring;
  wiring.locateAgent = [this] { return locateAgentProgram({.resources = std::nullopt, .program = dir_ / "empty"}); };
  wiring.diagnostics = &diagnostics_;
  TaskStore tasks(std::move(wiring));
  auto reply = runTaskHelper(tasks, kEndpoint, "info");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), kAgentProgramMissing);
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace orvane::desktop
