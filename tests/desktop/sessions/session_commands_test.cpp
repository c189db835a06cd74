// The page's session commands as rows: how each runs, its worker-failure
// prefix and failure record, and the argument kinds of every row's body,
// refused before the body runs.

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/commands/channel.h"
#include "desktop/commands/command_table.h"
#include "desktop/families/command_families.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

TEST(SessionCommandRows, KindsPrefixesAndRecords) {
  const struct {
    std::string_view name;
    CommandKind kind;
    std::string_view prefix;
    std::string_view operation;  // empty: the wrapper records nothing
    std::string_view stage;
    std::string_view message;
    bool withSessionId;
  } rows[] = {
      {"session_list", CommandKind::Async, "会话查询任务异常：", "session-list", "list", "读取会话列表失败", false},
      {"session_list_page", CommandKind::Async, "会话分页查询任务异常：", {}, {}, {}, false},
      {"session_recovery_index", CommandKind::Async, "会话恢复索引查询任务异常：", {}, {}, {}, false},
      {"session_bind_native_id", CommandKind::Async, "session binding task failed: ", {}, {}, {}, false},
      {"session_rename", CommandKind::Async, "会话重命名任务异常：", "session-rename", "rename", "会话重命名失败", true},
      {"session_open_directory", CommandKind::Async, "打开工作目录任务异常：", "session-open-directory", "open-directory",
       "打开会话工作目录失败", true},
      {"session_stop", CommandKind::Async, "停止会话任务异常：", "session-stop", "stop", "停止会话失败", true},
      {"session_restart", CommandKind::Async, "重启会话任务异常：", "session-restart", "restart", "重启会话失败", true},
      {"session_stream_start", CommandKind::Sync, {}, {}, {}, {}, false},
      {"session_write", CommandKind::Inline, {}, {}, {}, {}, false},
      {"session_resize", CommandKind::Sync, {}, {}, {}, {}, false},
      {"session_stream_close", CommandKind::Sync, {}, {}, {}, {}, false},
      {"session_attach", CommandKind::Sync, {}, {}, {}, {}, false},
      {"session_open_system_terminal", CommandKind::Inline, {}, {}, {}, {}, false},
      {"pick_working_directory", CommandKind::Sync, {}, {}, {}, {}, false},
      {"default_working_directory", CommandKind::Sync, {}, {}, {}, {}, false},
  };
  for (const auto& row : rows) {
    const CommandSpec* spec = findCommand(row.name);
    ASSERT_NE(spec, nullptr) << row.name;
    EXPECT_EQ(spec->kind, row.kind) << row.name;
    EXPECT_EQ(spec->workerFailurePrefix, row.prefix) << row.name;
    EXPECT_FALSE(spec->wholeWorkerFailure) << row.name;
    if (row.operation.empty()) {
      EXPECT_FALSE(spec->diagnostics) << row.name;
      continue;
    }
    ASSERT_TRUE(spec->diagnostics) << row.name;
    const CommandDiagnostics& d = *spec->diagnostics;
    EXPECT_EQ(d.sessionIdArgument, row.withSessionId ? "/sessionId" : "") << row.name;
    EXPECT_TRUE(d.agentId.literal.empty() && d.agentId.argument.empty()) << row.name;
    for (const auto& [record, errorClass] : {std::pair{d.bodyFailure, "command_failed"},
                                             std::pair{d.workerFailure, "command_task_failed"}}) {
      ASSERT_TRUE(record) << row.name;
      EXPECT_EQ(record->errorClass, errorClass) << row.name;
      EXPECT_EQ(record->operation.literal, row.operation) << row.name;
      EXPECT_EQ(record->stage.literal, row.stage) << row.name;
      EXPECT_EQ(record->message, row.message) << row.name;
    }
  }
}

struct NoMainThread final : MainThread {
  void post(std::move_only_function<void()>) override {}
  bool isCurrent() const override { return false; }
};

struct NoPage final : PageSink {
  void deliver(std::string) override {}
};

// The families as the program registers them, with a page whose channels
// the stream command can name.
class SessionCommandsTest : public ::testing::Test {
 protected:
  SessionCommandsTest() { registerCommandFamilies(registry); }

  // The argument failure text, or "" when the arguments decode.
  std::string decodeFailure(std::string_view command, const char* args) {
    const CommandDecoder* decoder = registry.decoder(command);
    EXPECT_NE(decoder, nullptr) << command;
    if (decoder == nullptr) return "<no body>";
    auto bound = (*decoder)(json::parse(args).value(), ArgumentScope{&channels, channels.page()});
    return bound ? "" : bound.error();
  }

  CommandRegistry registry;
  NoMainThread mainThread;
  NoPage page;
  ChannelHub channels{mainThread, page};
};

// Every row of the family with a body: the first key that is missing or of
// the wrong kind decides the text, in the order the row lists its keys.
TEST_F(SessionCommandsTest, ArgumentKindsRefusedBeforeTheBody) {
  const struct {
    std::string_view command;
    const char* args;
    std::string failure;  // "" when the arguments decode
  } cases[] = {
      {"session_list", "{}", ""},
      {"session_list_page", R"({"cursorKey":"","pageSize":0,"query":""})",
       "invalid args `cursor` for command `session_list_page`: command session_list_page missing required key cursor"},
      {"session_list_page", R"({"cursor":null,"cursorKey":"k","pageSize":0,"query":""})",
       "invalid args `cursor` for command `session_list_page`: invalid type: null, expected u64"},
      {"session_list_page", R"({"cursor":18446744073709551615,"cursorKey":"","pageSize":500,"query":""})", ""},
      {"session_list_page", R"({"cursor":0,"cursorKey":"","pageSize":-1,"query":""})",
       "invalid args `pageSize` for command `session_list_page`: invalid value: integer `-1`, expected u64"},
      {"session_list_page", R"({"cursor":0,"cursorKey":"","pageSize":2.5,"query":""})",
       "invalid args `pageSize` for command `session_list_page`: invalid type: floating point `2.5`, expected u64"},
      {"session_list_page", R"({"cursor":0,"cursorKey":null,"pageSize":1,"query":""})",
       "invalid args `cursorKey` for command `session_list_page`: invalid type: null, expected a string"},
      {"session_recovery_index", R"({"agentId":"codex"})", ""},
      {"session_recovery_index", R"({"agentId":"codex","workingDirectory":null})", ""},
      {"session_recovery_index", R"({"agentId":"codex","workingDirectory":7})",
       "invalid args `workingDirectory` for command `session_recovery_index`: invalid type: integer `7`, expected a "
       "string"},
      {"session_bind_native_id", R"({"sessionId":"s"})",
       "invalid args `nativeSessionId` for command `session_bind_native_id`: command session_bind_native_id missing "
       "required key nativeSessionId"},
      {"session_bind_native_id", R"({"sessionId":"s","nativeSessionId":"n"})", ""},
      {"session_rename", R"({"sessionId":"s","sessionName":null})",
       "invalid args `sessionName` for command `session_rename`: invalid type: null, expected a string"},
      {"session_rename", R"({"sessionId":"s","sessionName":"n"})", ""},
      {"session_open_directory", R"({"sessionId":"s"})", ""},
      {"session_open_directory", R"({"sessionId":["s"]})",
       "invalid args `sessionId` for command `session_open_directory`: invalid type: sequence, expected a string"},
      {"session_stop", R"({"sessionId":"s"})",
       "invalid args `platformApiUrl` for command `session_stop`: command session_stop missing required key "
       "platformApiUrl"},
      {"session_stop", R"({"sessionId":"s","platformApiUrl":"u","accessToken":null})", ""},
      {"session_stop", R"({"sessionId":"s","platformApiUrl":"u"})", ""},
      {"session_stop", R"({"sessionId":"s","platformApiUrl":"u","accessToken":5})",
       "invalid args `accessToken` for command `session_stop`: invalid type: integer `5`, expected a string"},
      {"session_restart", R"({"sessionId":"s","platformApiUrl":"u","forceFresh":false})",
       "invalid args `providers` for command `session_restart`: command session_restart missing required key providers"},
      {"session_restart", R"({"sessionId":"s","platformApiUrl":"u","forceFresh":false,"providers":null})",
       "invalid args `providers` for command `session_restart`: invalid type: null, expected a sequence"},
      {"session_restart", R"({"sessionId":"s","platformApiUrl":"u","forceFresh":1,"providers":[]})",
       "invalid args `forceFresh` for command `session_restart`: invalid type: integer `1`, expected a boolean"},
      {"session_restart", R"({"sessionId":"s","platformApiUrl":"u","forceFresh":true,"providers":[]})", ""},
      {"session_stream_start", R"({"sessionId":"s","onEvent":{"__orvaneChannel":1}})", ""},
      {"session_stream_start", R"({"sessionId":"s","onEvent":5})",
       "invalid args `onEvent` for command `session_stream_start`: invalid type: integer `5`, expected a channel "
       "reference"},
      {"session_stream_start", R"({"sessionId":"s","onEvent":{"__orvaneChannel":0}})",
       "invalid args `onEvent` for command `session_stream_start`: invalid type: map, expected a channel reference"},
      {"session_write", R"({"sessionId":"s","data":"aGk="})", ""},
      {"session_write", R"({"sessionId":"s"})",
       "invalid args `data` for command `session_write`: command session_write missing required key data"},
      {"session_resize", R"({"sessionId":"s","cols":70000,"rows":24})",
       "invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16"},
      {"session_resize", R"({"sessionId":"s","cols":80,"rows":1.5})",
       "invalid args `rows` for command `session_resize`: invalid type: floating point `1.5`, expected u16"},
      {"session_resize", R"({"sessionId":"s","cols":-1,"rows":24})",
       "invalid args `cols` for command `session_resize`: invalid value: integer `-1`, expected u16"},
      {"session_resize", R"({"sessionId":"s","cols":65535,"rows":0})", ""},
      {"session_stream_close", R"({"streamId":"stream-1"})", ""},
      {"session_stream_close", R"({"streamId":1})",
       "invalid args `streamId` for command `session_stream_close`: invalid type: integer `1`, expected a string"},
      {"session_attach", R"({"sessionId":"s","cursor":null})", ""},
      {"session_attach", R"({"sessionId":"s"})", ""},
      {"session_attach", R"({"sessionId":"s","cursor":1.0})",
       "invalid args `cursor` for command `session_attach`: invalid type: floating point `1.0`, expected u64"},
      {"session_open_system_terminal", R"({})",
       "invalid args `sessionId` for command `session_open_system_terminal`: command session_open_system_terminal "
       "missing required key sessionId"},
      {"session_open_system_terminal", R"({"sessionId":"s"})", ""},
      {"pick_working_directory", R"({"initialDirectory":null})", ""},
      {"pick_working_directory", R"({})", ""},
      {"pick_working_directory", R"({"initialDirectory":true})",
       "invalid args `initialDirectory` for command `pick_working_directory`: invalid type: boolean `true`, expected a "
       "string"},
      {"default_working_directory", "{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeFailure(c.command, c.args), c.failure) << c.command << " " << c.args;
}

TEST_F(SessionCommandsTest, DefaultWorkingDirectoryAnswersANewFolderEachCall) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir.path().c_str());
  ManagedState state;
  NoMainThread mainThread;
  CommandContext context(state, mainThread);
  const auto call = [&] {
    auto bound = (*registry.decoder("default_working_directory"))(json::Value::object(), {});
    return std::get<json::Value>((*bound)(context).value());
  };
  const json::Value first = call();
  const json::Value second = call();
  ASSERT_TRUE(first.is_string() && second.is_string());
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(first.get<std::string>()));
  EXPECT_EQ(fs::path(second.get<std::string>()).parent_path(), dir / "Orvane" / "workspace");
}

}  // namespace
}  // namespace orvane::desktop
