// The desktop's children: helper runs, ending trees, reaped programs. Every
// child is the scripted child of tests/support; after each test nothing the
// test started may be left in /proc.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/lifecycle/exit_flags.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Predicate>
bool eventually(Predicate done, Clock::duration limit = 10s) {
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

bool inProc(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

void reapOrphans() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Gone from /proc (not even a zombie) within the limit; orphans that came
// back to this process are reaped meanwhile.
bool vanishes(std::initializer_list<pid_t> pids) {
  return eventually([&] {
    reapOrphans();
    return std::none_of(pids.begin(), pids.end(), inProc);
  });
}

class ChildProcessTest : public ::testing::Test {
 protected:
  // Orphans of the children come back to this process (not to an init that
  // may never reap them here), so a test sees them vanish from /proc.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void TearDown() override {
    setSessionEnding(false);
    for (const pid_t pid : survivors_) ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([] {
      reapOrphans();
      return platform::descendants(::getpid()).empty();
    })) << "left behind: " << platform::descendants(::getpid()).size() << " processes";
  }

  static platform::SpawnOptions scripted(std::vector<std::string> steps) {
    return helperCommand(ORVANE_SCRIPTED_CHILD, std::move(steps));
  }

  std::string pidFile(const std::string& name) const { return "pidfile:" + (dir_ / name).string(); }

  pid_t pidOf(const std::string& name) const {
    const fs::path file = dir_ / name;
    if (!eventually([&] { return fs::exists(file); })) return -1;
    return std::stoi(testing::readFile(file));
  }

  // A child with a grandchild, both sleeping; the grandchild's pid.
  std::pair<platform::ChildProcess, pid_t> startTree() {
    auto child = platform::spawnProcess(
        scripted({"child", pidFile("grandchild"), "sleep:60000", "end", pidFile("child"), "sleep:60000"}));
    EXPECT_TRUE(child) << child.error().message();
    EXPECT_GT(pidOf("child"), 0);
    return {child ? std::move(*child) : platform::ChildProcess(), pidOf("grandchild")};
  }

  // A process the test expects to outlive what it tests; killed at the end.
  void expectSurvivor(pid_t pid) { survivors_.push_back(pid); }

  testing::TempDir dir_;
  std::vector<pid_t> survivors_;
};

TEST_F(ChildProcessTest, ExitTable) {
  struct Case {
    std::vector<std::string> steps;
    std::string out;
    std::string err;
    std::uint32_t code;
  };
  const Case cases[] = {
      // Ends before the first look at it.
      {{"exit:7"}, "", "", 7},
      {{"out:hello", "err:oops", "exit:3"}, "hello\n", "oops\n", 3},
      {{"out:fine"}, "fine\n", "", 0},
      {{"signal:9"}, "", "", 137},
      {{"signal:15"}, "", "", 143},
      // Standard input is the null device.
      {{"drain"}, "read 0\n", "", 0},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto output = runHelperProcess(scripted(c.steps), 10s);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->stdoutBytes, c.out);
    EXPECT_EQ(output->stderrBytes, c.err);
    EXPECT_EQ(output->exitCode, c.code) << c.steps.front();
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

TEST_F(ChildProcessTest, GrandchildWritingForeverIsEndedAtTheLimit) {
  const auto start = Clock::now();
  auto output = runHelperProcess(scripted({"child", pidFile("grandchild"), "forever:error: token=CANARY-77 refused",
                                           "end", pidFile("child"), "sleep:60000"}),
                                 1s);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(output);
  const std::string& text = output.error().message();
  EXPECT_TRUE(text.starts_with("Agent probe timed out; output: [敏感字段已隐藏]")) << text;
  EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 30s);  // the child itself would sleep for a minute
  EXPECT_TRUE(vanishes({pidOf("child"), pidOf("grandchild")}));
}

TEST_F(ChildProcessTest, SilentChildAtTheLimitHasNoOutputPart) {
  auto output = runHelperProcess(scripted({"sleep:60000"}), 200ms);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "Agent probe timed out");
}

TEST_F(ChildProcessTest, PayloadAndOutputLargerThanAPipeBothGoThrough) {
  const std::string payload(1 << 20, 'p');
  auto output = runHelperProcess(scripted({"flood:1048576", "drain"}), 30s, payload);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->stdoutBytes, std::string(1 << 20, 'x') + "read 1048576\n");
  EXPECT_EQ(output->exitCode, 0u);
}

TEST_F(ChildProcessTest, GrandchildThatLeftTheTreeCannotHoldTheRun) {
  const auto start = Clock::now();
  auto output = runHelperProcess(scripted({"child", "setsid", pidFile("detached"), "sleep:60000", "end", "out:done"}),
                                 30s);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->stdoutBytes, "done\n");
  EXPECT_EQ(output->exitCode, 0u);
  EXPECT_LT(Clock::now() - start, 10s);
  const pid_t detached = pidOf("detached");
  EXPECT_TRUE(platform::isProcessAlive(detached));
  expectSurvivor(detached);
}

TEST_F(ChildProcessTest, LongLivedSessionStartedMeanwhileHoldsNoHelperPipe) {
  auto helper = std::async(std::launch::async, [] { return runHelperProcess(scripted({"sleep:300", "out:done"}), 30s); });
  // A daemon-like program started while the helper's pipes are open.
  platform::SpawnOptions daemon = scripted({pidFile("daemon"), "sleep:60000"});
  daemon.newSession = true;
  auto started = platform::spawnProcess(daemon);
  ASSERT_TRUE(started) << started.error().message();
  const pid_t pid = pidOf("daemon");
  expectSurvivor(pid);

  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    EXPECT_FALSE(target.starts_with("pipe:")) << entry.path() << " -> " << target;
  }
  auto output = helper.get();
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->stdoutBytes, "done\n");
}

TEST_F(ChildProcessTest, NothingStartsWhileTheDesktopExits) {
  setSessionEnding(true);
  auto helper = runHelperProcess(scripted({pidFile("helper")}), 10s);
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().message(), "系统或 Orvane 正在退出，已停止启动后台进程");
  auto reaped = spawnReapedProcess(scripted({pidFile("reaped")}), "打开 CMD 失败");
  ASSERT_FALSE(reaped);
  EXPECT_EQ(reaped.error().message(), "打开 CMD 失败：系统或 Orvane 正在退出，已停止启动后台进程");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(dir_ / "helper"));
  EXPECT_FALSE(fs::exists(dir_ / "reaped"));
}

TEST_F(ChildProcessTest, StartFailuresComeUnchangedOrBehindTheLabel) {
  auto helper = runHelperProcess(helperCommand((dir_ / "missing").string(), {}), 10s);
  ASSERT_FALSE(helper);
  EXPECT_TRUE(helper.error().message().starts_with("fork/exec ")) << helper.error().message();
  auto reaped = spawnReapedProcess(helperCommand((dir_ / "missing").string(), {}), "无法打开日志目录");
  ASSERT_FALSE(reaped);
  EXPECT_TRUE(reaped.error().message().starts_with("无法打开日志目录：fork/exec ")) << reaped.error().message();
}

TEST_F(ChildProcessTest, ReapedChildrenLeaveNoZombie) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("reaped-" + std::to_string(i));
    ASSERT_TRUE(spawnReapedProcess(scripted({pidFile(names.back()), "sleep:50"}), "label"));
  }
  for (const auto& name : names) {
    const pid_t pid = pidOf(name);
    // Gone from /proc without this test reaping anything: the reaper did.
    EXPECT_TRUE(eventually([&] { return !inProc(pid); })) << name;
  }
}

TEST_F(ChildProcessTest, TerminateEndsTheTreeAndReapsTheChild) {
  auto [child, grandchild] = startTree();
  ASSERT_TRUE(child.valid());
  EXPECT_TRUE(terminateProcessTree(child));
  EXPECT_TRUE(child.reaped());
  EXPECT_EQ(child.wait().value_or(-1), 128 + SIGKILL);
  EXPECT_TRUE(vanishes({grandchild}));

  // A child that has ended already: nothing to kill, still reaped.
  auto ended = platform::spawnProcess(scripted({"exit:4"}));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(eventually([&] { return platform::pidfdExited(ended->pidfd()); }));
  EXPECT_TRUE(terminateProcessTree(*ended));
  EXPECT_EQ(ended->wait().value_or(-1), 4);
}

TEST_F(ChildProcessTest, WhileExitingOnlyTheChildIsEnded) {
  auto [child, grandchild] = startTree();
  ASSERT_TRUE(child.valid());
  setSessionEnding(true);
  EXPECT_TRUE(terminateProcessTree(child));
  setSessionEnding(false);
  EXPECT_TRUE(child.reaped());
  EXPECT_TRUE(platform::isProcessAlive(grandchild));
  expectSurvivor(grandchild);
}

}  // namespace
}  // namespace orvane::desktop
