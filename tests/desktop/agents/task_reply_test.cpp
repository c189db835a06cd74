// The reply that a daemon task gives the page: ended and succeeded, the
// message from the task's log, and the snapshot it leaves, for each status
// with and without a log and with the diagnostics switch on and off.

#include "desktop/agents/task_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

struct TaskCase {
  const char* name;
  const char* operation;
  const char* status;
  const char* log;  // nullptr: no log path; "<missing>": a path without a file
  bool diagnostics;
  bool ok;
  bool done;
  const char* message;
  const char* state;
  bool detail;
  bool logPath;
};

constexpr const char* kMissing = "<missing>";

void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.name; }

const TaskCase kCases[] = {
    {"CompletedInstall", "install", "completed", "step ok\n", true, true, true, "安装完成", "installed", false, true},
    {"CompletedInstallDiagnosticsOff", "install", "completed", "step ok\n", false, true, true, "安装完成",
     "installed", false, false},
    {"CompletedUninstall", "uninstall", "completed", "removed\n", true, true, true, "安装完成", "not-installed",
     false, true},
    {"RunningNodeDownload", "install", "running", "x\nDownloading Node v22\n", true, false, false,
     "Claude Code 正在准备 Node.js 环境...", "installing", true, false},
    {"RunningDiskCheckWinsOverLaterRows", "install", "running", "relay\nDUZUDA disk preflight\n", true, false, false,
     "Claude Code 正在检查磁盘空间...", "installing", true, false},
    {"RunningUpgradeNoRow", "upgrade", "running", "something\n", true, false, false, "Claude Code 正在后台升级...",
     "updating", true, false},
    {"RunningOtherOperationNoRow", "repair", "cancelling", "something\n", true, false, false,
     "Claude Code 正在后台安装...", "installing", true, false},
    {"RunningUninstallConfirm", "uninstall", "running", "verification step\n", true, false, false,
     "Claude Code 正在确认卸载结果...", "uninstalling", true, false},
    {"RunningUninstallDefault", "uninstall", "running", "hello\n", true, false, false, "Claude Code 正在后台卸载...",
     "uninstalling", true, false},
    {"RunningWithoutLogFile", "install", "running", kMissing, true, false, false, "安装完成", "installing", false,
     false},
    {"FailedInstallWithLog", "install", "failed", "Error: EACCES permission denied\n", true, false, true,
     "安装完成：权限不足或文件被占用", "error", true, true},
    {"FailedInstallWithoutLog", "install", "failed", nullptr, true, false, true, "安装完成", "error", false, false},
    {"FailedUninstallNpm", "uninstall", "failed", "npm ERR! code 1\n", true, false, true,
     "安装完成：Agent 程序卸载失败", "error", true, true},
    {"FailedUninstallNoRow", "uninstall", "failed", "disk full: insufficient disk space\n", false, false, true,
     "安装完成：磁盘可用空间不足", "error", true, false},
    {"NeedsReboot", "install", "needs-reboot", "reboot needed\n", true, false, true, "安装完成", "error", true, true},
    {"CancelledWithLog", "install", "cancelled", "job cancelled\n", true, false, true, "安装完成：安装程序返回错误",
     "error", true, true},
    {"CancelledWithoutLog", "install", "cancelled", kMissing, true, false, true, "安装完成", "error", false, true},
    {"LogNotUtf8ReadsEmpty", "install", "failed", "bad \xff\xfe npm ERR!\n", true, false, true, "安装完成", "error",
     false, true},
};

class TaskReplyTest : public ::testing::TestWithParam<TaskCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(TaskReplyTest, StatusLogAndDiagnostics) {
  const TaskCase& c = GetParam();
  DaemonTask task;
  task.taskId = "task-1";
  task.agentId = "claude-code";
  task.operation = c.operation;
  task.status = c.status;
  task.message = "安装完成";
  task.phase = "installing";
  task.progress = 40;
  task.requiresReboot = std::string(c.status) == "needs-reboot";
  if (c.log != nullptr) {
    task.logPath = (dir_ / "task-1.log").string();
    if (std::string(c.log) != kMissing) testing::writeFile(dir_ / "task-1.log", c.log);
  }
  const AgentTaskReply reply = taskReplyFromDaemonTask(task, c.diagnostics);
  EXPECT_EQ(reply.ok, c.ok);
  EXPECT_EQ(reply.done, c.done);
  EXPECT_EQ(reply.message, c.message);
  EXPECT_EQ(reply.phase, "installing");
  EXPECT_EQ(reply.progress, 40);
  EXPECT_EQ(reply.requiresReboot, task.requiresReboot);
  EXPECT_EQ(reply.taskId, "task-1");
  EXPECT_FALSE(reply.session);
  EXPECT_FALSE(reply.launchUrl);
  ASSERT_TRUE(reply.snapshot);
  EXPECT_EQ(reply.snapshot->id, "claude-code");
  EXPECT_EQ(reply.snapshot->status, c.state);
  EXPECT_FALSE(reply.snapshot->version);
  EXPECT_FALSE(reply.snapshot->path);
  EXPECT_EQ(reply.snapshot->detail.has_value(), c.detail) << reply.snapshot->detail.value_or("");
  EXPECT_EQ(reply.snapshot->logPath.has_value(), c.logPath);
  if (c.logPath) {
    EXPECT_EQ(reply.snapshot->logPath, task.logPath);
  }
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskReplyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskReplyWriting, OptionalMembersAreLeftOutAndTheSnapshotKeepsItsNulls) {
  DaemonTask task;
  task.taskId = "task-2";
  task.agentId = "codex";
  task.operation = "install";
  task.status = "running";
  task.message = "安装任务正在后台运行";
  task.progress = 5;
  EXPECT_EQ(writeAgentTaskReply(taskReplyFromDaemonTask(task, true)),
            R"({"ok":false,"done":false,"message":"安装任务正在后台运行","progress":5,"requiresReboot":false,)"
            R"("taskId":"task-2","snapshot":{"id":"codex","status":"installing","version":null,"path":null,)"
            R"("detail":null,"logPath":null},"session":null})");
}

}  // namespace
}  // namespace orvane::desktop
