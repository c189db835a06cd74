// The page's session commands as rows: how each runs, its worker-failure
// prefix and failure record, and the argument kinds of the bodies this
// family registers, refused before any body runs.

#include "desktop/sessions/commands/session_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/commands/command_table.h"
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

class SessionCommandsTest : public ::testing::Test {
 protected:
  SessionCommandsTest() { registerSessionControlCommands(registry, defaultSessionNeighbours()); }

  // The argument failure text, or "" when the arguments decode.
  std::string decodeFailure(std::string_view command, const char* args) {
    const CommandDecoder* decoder = registry.decoder(command);
    EXPECT_NE(decoder, nullptr) << command;
    if (decoder == nullptr) return "<no body>";
    auto bound = (*decoder)(json::parse(args).value(), {});
    return bound ? "" : bound.error();
  }

  CommandRegistry registry;
};

TEST_F(SessionCommandsTest, ArgumentKindsRefusedBeforeTheBody) {
  const struct {
    std::string_view command;
    const char* args;
    std::string failure;
  } cases[] = {
      {"session_stop", R"({"sessionId":"s"})",
       "invalid args `platformApiUrl` for command `session_stop`: command session_stop missing required key platformApiUrl"},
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
      {"session_rename", R"({"sessionId":"s","sessionName":null})",
       "invalid args `sessionName` for command `session_rename`: invalid type: null, expected a string"},
      {"session_rename", R"({"sessionId":"s","sessionName":"n"})", ""},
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
    return (*bound)(context).value();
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
