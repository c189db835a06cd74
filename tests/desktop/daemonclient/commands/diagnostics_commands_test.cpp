// Failed commands and the diagnostics commands through the real dispatcher,
// with the records read back from the files.

#include "desktop/daemonclient/commands/diagnostics_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/commands/dispatcher.h"
#include "desktop/commands/immediate_main_thread.h"
#include "support/scoped_env.h"
#include "support/json_lines.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ImmediateMainThread;

class DiagnosticsCommandsTest : public ::testing::Test {
 protected:
  DiagnosticsCommandsTest() { registerDiagnosticsCommands(registry, diagnostics); }

  ClientDiagnostics::Wiring wiring() {
    ClientDiagnostics::Wiring wiring;
    wiring.enabled = [this] { return enabled; };
    return wiring;
  }

  // The answer as the page gets it: the value, or the failure text.
  CommandAnswer invoke(const std::string& command, json::Value args = json::Value::object()) {
    std::promise<CommandAnswer> answered;
    auto answer = answered.get_future();
    Invocation invocation{command, std::move(args), 0,
                          [&answered](CommandAnswer result) { answered.set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher.dispatch(invocation)) << command;
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready) << command;
    return answer.get();
  }

  static std::string failureText(const CommandAnswer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    return json::Value::parse(answer.json).get<std::string>();
  }

  fs::path logs() const { return dir_ / "Orvane" / "logs"; }

  std::vector<json::Value> records(std::string_view file) const { return testing::readJsonLines(logs() / file); }

  testing::TempDir dir_;
  testing::ScopedEnv dataRoot_{"LOCALAPPDATA", dir_.path().c_str()};
  bool enabled = true;
  ClientDiagnostics diagnostics{wiring()};
  CommandRegistry registry;
  ManagedState state;
  ImmediateMainThread mainThread;
  Dispatcher dispatcher{registry, CommandContext(state, mainThread), nullptr};
};

Result<json::Value> failingBody(CommandContext&) { return fail("daemon said no"); }
json::Value throwingBody(CommandContext&) { throw std::runtime_error("worker died"); }

TEST_F(DiagnosticsCommandsTest, EveryRecordedCommandRecordsBothKindsOfFailure) {
  struct Row {
    std::string command;
    std::string agentId;
    std::string sessionId;
    std::string operation;
    std::string stage;
    std::string message;
  };
  // The arguments give every identifier a row could pick.
  const json::Value args = {{"taskId", "task-9"}, {"sessionId", "session-7"}, {"key", "agent_snapshots"},
                            {"agent", "codex"}};
  const Row rows[] = {
      {"daemon_state_get", "", "", "daemon-state-get", "agent_snapshots", "读取本地状态失败"},
      {"agent_task_list", "", "", "task-list", "list", "读取后台任务列表失败"},
      {"session_list", "", "", "session-list", "list", "读取会话列表失败"},
      {"agent_task_status", "", "task-9", "task-status", "status", "查询后台任务失败"},
      {"agent_task_cancel", "", "task-9", "task-cancel", "cancel", "停止后台任务失败"},
      {"agent_task_continue_chatgpt_install", "chatgpt", "", "task-continue-chatgpt-install", "continue",
       "继续 ChatGPT 安装失败"},
      {"session_rename", "", "session-7", "session-rename", "rename", "会话重命名失败"},
      {"session_stop", "", "session-7", "session-stop", "stop", "停止会话失败"},
      {"session_restart", "", "session-7", "session-restart", "restart", "重启会话失败"},
      {"agent_task_log", "", "task-9", "task-log", "log", "读取后台任务日志失败"},
      {"agent_config_read", "codex", "", "config-read", "read", "读取 Agent 配置失败"},
      {"agent_config_write", "codex", "", "config-write", "write", "写入 Agent 配置失败"},
      {"agent_config_write_raw", "codex", "", "config-write-raw", "write", "写入 Agent 原始配置失败"},
      {"api_reachability_check", "", "", "api-reachability", "dispatch", "API 网络检测任务失败"},
      {"agent_api_proxy_start", "codex", "", "api-proxy-start", "start", "启动本地 API 路由失败"},
      {"daemon_state_put", "", "", "daemon-state-put", "agent_snapshots", "保存本地状态失败"},
      {"session_open_directory", "", "session-7", "session-open-directory", "open-directory", "打开会话工作目录失败"},
      {"agent_api_proxy_stop", "codex", "", "api-proxy-stop", "stop", "停止本地 API 路由失败"},
  };
  std::size_t written = 0;
  for (const auto& row : rows) {
    registry.define(row.command, failingBody);
    EXPECT_EQ(failureText(invoke(row.command, args)), "daemon said no") << row.command;
    registry.replace(row.command, throwingBody);
    const std::string workerText = failureText(invoke(row.command, args));
    EXPECT_TRUE(workerText.ends_with("worker died")) << row.command << ": " << workerText;

    const auto queued = records(kDiagnosticsQueueFile);
    ASSERT_EQ(queued.size(), written + 2) << row.command;
    for (const auto& [record, errorClass, detail] :
         {std::tuple{queued[written], "command_failed", std::string("daemon said no")},
          std::tuple{queued[written + 1], "command_task_failed", workerText}}) {
      EXPECT_EQ(record["agentId"], row.agentId) << row.command;
      EXPECT_EQ(record["sessionId"], row.sessionId) << row.command;
      EXPECT_EQ(record["operation"], row.operation) << row.command;
      EXPECT_EQ(record["errorStage"], row.stage) << row.command;
      EXPECT_EQ(record["errorMessage"], row.message) << row.command;
      EXPECT_EQ(record["errorClass"], errorClass) << row.command;
      EXPECT_EQ(record["detail"], detail) << row.command;
    }
    written += 2;
  }
  EXPECT_EQ(records(kDiagnosticsLogFile), records(kDiagnosticsQueueFile));
}

TEST_F(DiagnosticsCommandsTest, ThrowingSessionStopWritesOneTaskFailedRecord) {
  registry.define("session_stop", throwingBody);
  EXPECT_EQ(failureText(invoke("session_stop", {{"sessionId", "session-1"}})), "停止会话任务异常：worker died");
  for (const auto file : {kDiagnosticsLogFile, kDiagnosticsQueueFile}) {
    const auto written = records(file);
    ASSERT_EQ(written.size(), 1u) << file;
    EXPECT_EQ(written[0]["errorClass"], "command_task_failed");
    EXPECT_EQ(written[0]["operation"], "session-stop");
    EXPECT_EQ(written[0]["errorStage"], "stop");
    EXPECT_EQ(written[0]["errorMessage"], "停止会话失败");
    EXPECT_EQ(written[0]["sessionId"], "session-1");
    EXPECT_EQ(written[0]["detail"], "停止会话任务异常：worker died");
  }
}

TEST_F(DiagnosticsCommandsTest, SuccessAndSwitchedOffRecordNothing) {
  registry.define("agent_task_log", [](CommandContext&) { return json::Value("log text"); });
  const auto answer = invoke("agent_task_log", {{"taskId", "task-1"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "\"log text\"");

  enabled = false;
  registry.define("agent_task_list", failingBody);
  EXPECT_EQ(failureText(invoke("agent_task_list")), "daemon said no");
  EXPECT_FALSE(fs::exists(dir_ / "Orvane"));
}

TEST_F(DiagnosticsCommandsTest, PageEventsQueueAndAcknowledgement) {
  const json::Value event = {{"operation", "page-render"}, {"detail", "token=CANARY"}, {"extra", 1}};
  EXPECT_TRUE(invoke("record_client_diagnostic", {{"event", event}}).ok);
  EXPECT_EQ(records(kDiagnosticsLogFile).size(), 1u);
  EXPECT_TRUE(records(kDiagnosticsQueueFile).empty());

  EXPECT_TRUE(invoke("queue_client_diagnostic", {{"event", event}}).ok);
  EXPECT_TRUE(invoke("queue_client_diagnostic", {{"event", "not an object"}}).ok);
  const auto pending = invoke("diagnostics_pending");
  ASSERT_TRUE(pending.ok) << pending.json;
  const auto values = json::Value::parse(pending.json);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]["operation"], "page-render");
  EXPECT_EQ(values[0]["detail"], "[敏感字段已隐藏]");
  EXPECT_EQ(values[1]["operation"], "");

  const auto acked = invoke("diagnostics_ack", {{"count", 1}});
  EXPECT_TRUE(acked.ok);
  EXPECT_EQ(acked.json, "null");
  EXPECT_EQ(records(kDiagnosticsQueueFile).size(), 1u);
  EXPECT_TRUE(failureText(invoke("diagnostics_ack", {{"count", -1}})).starts_with("invalid args `count`"));
  EXPECT_EQ(invoke("diagnostics_ack", {{"count", 0}}).json, "null");
  EXPECT_EQ(records(kDiagnosticsQueueFile).size(), 1u);
}

TEST_F(DiagnosticsCommandsTest, PageRecordsAreOnlyWrittenWhileSwitchedOn) {
  enabled = false;
  EXPECT_EQ(invoke("record_client_diagnostic", {{"event", {{"operation", "page"}}}}).json, "null");
  EXPECT_FALSE(fs::exists(dir_ / "Orvane"));

  enabled = true;
  EXPECT_TRUE(invoke("record_client_diagnostic", {{"event", json::Value::array({1, 2})}}).ok);
  const auto written = records(kDiagnosticsLogFile);
  ASSERT_EQ(written.size(), 1u);
  for (const char* key : {"agentId", "sessionId", "operation", "errorClass", "errorStage", "errorMessage", "detail"})
    EXPECT_EQ(written[0][key], "") << key;
}

}  // namespace
}  // namespace orvane::desktop
