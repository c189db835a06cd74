#include "agent/processrun/prepared_command.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::processrun {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Orphans of the trees below come back to this process, so the test sees
// them vanish from /proc instead of waiting for init to reap them.
class PreparedCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    for (const pid_t group : groups_) ::kill(-group, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }

  static std::vector<pid_t> groupMembers(pid_t group) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> pids;
    for (const auto& p : platform::listProcesses())
      if (p.processGroup == group) pids.push_back(p.pid);
    return pids;
  }

  template <typename Predicate>
  static bool eventually(Predicate done) {
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms))
      if (done()) return true;
    return done();
  }

  std::vector<pid_t> groups_;
};

TEST_F(PreparedCommandTest, CancelledChildLeavesNothingOfItsTree) {
  const auto context = Context::withCancel(Context::background());
  // A double-forked orphan, a grandchild and its child, all holding stdout.
  auto prepared = commandContext(context, "sh", {"-c", "(sleep 300 &); sh -c 'sleep 300 & wait' & wait"});
  std::string out;
  prepared.onStdout = [&out](std::string_view bytes) { out.append(bytes); };
  auto run = prepared.start();
  ASSERT_TRUE(run) << run.error().message();
  const pid_t group = run->process().pid();
  groups_.push_back(group);
  ASSERT_TRUE(eventually([&] { return groupMembers(group).size() == 4; })) << groupMembers(group).size();

  const auto started = Clock::now();
  context.cancel();
  const auto status = run->wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "signal: killed");
  // The whole tree ended, so its pipe closed without the wait delay.
  EXPECT_LT(Clock::now() - started, kWaitDelay);
  EXPECT_TRUE(eventually([&] { return groupMembers(group).empty(); })) << "left in /proc";
}

TEST_F(PreparedCommandTest, DescendantHoldingStdoutEndsTheWaitAfterTheDelay) {
  auto prepared = commandContext(Context::background(), "sh", {"-c", "echo done; sleep 30 &"});
  std::string out;
  prepared.onStdout = [&out](std::string_view bytes) { out.append(bytes); };
  const auto started = Clock::now();
  auto run = prepared.start();
  ASSERT_TRUE(run);
  groups_.push_back(run->process().pid());
  const auto status = run->wait();
  const auto took = Clock::now() - started;
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(platform::errWaitDelay()));
  EXPECT_EQ(out, "done\n");
  EXPECT_GE(took, kWaitDelay - 100ms);
  EXPECT_LT(took, kWaitDelay + 3s);
}

TEST_F(PreparedCommandTest, HiddenChildrenHaveTheirOwnProcessGroup) {
  const std::string script = "cut -d' ' -f5 /proc/$$/stat";
  for (const bool hidden : {true, false}) {
    auto prepared = hidden ? commandContext(Context::background(), "sh", {"-c", script})
                           : ptyCommandContext(Context::background(), "sh", {"-c", script});
    EXPECT_EQ(prepared.hidden, hidden);
    std::string out;
    prepared.onStdout = [&out](std::string_view bytes) { out.append(bytes); };
    auto run = prepared.start();
    ASSERT_TRUE(run);
    const pid_t pid = run->process().pid();
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(out, std::to_string(hidden ? pid : ::getpgrp()) + "\n") << (hidden ? "hidden" : "terminal");
  }
}

TEST_F(PreparedCommandTest, PassesEnvironmentFolderAndInput) {
  testing::TempDir dir;
  auto prepared = command("sh", {"-c", "echo \"$GREETING\"; pwd; cat"});
  prepared.environment = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"};
  prepared.workingDir = dir.path().string();
  prepared.input = "typed";
  std::string out;
  prepared.onStdout = [&out](std::string_view bytes) { out.append(bytes); };
  ASSERT_TRUE(prepared.run());
  EXPECT_EQ(out, "hello\n" + dir.path().string() + "\ntyped");
  EXPECT_EQ(prepared.waitDelay, kWaitDelay);
}

TEST_F(PreparedCommandTest, MissingProgramFailsAtTheStart) {
  const auto prepared = command("orvane-no-such-program", {});
  ASSERT_TRUE(prepared.lookupError);
  const auto status = prepared.run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "exec: \"orvane-no-such-program\": executable file not found in $PATH");
}

TEST_F(PreparedCommandTest, ContextEndedBeforeTheStartStartsNothing) {
  const auto context = Context::withCancel(Context::background());
  context.cancel();
  testing::TempDir dir;
  auto prepared = commandContext(context, "touch", {(dir / "started").string()});
  const auto status = prepared.run();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errCanceled()));
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST_F(PreparedCommandTest, TreeKillOfAnEndedChildSucceeds) {
  auto prepared = command("true", {});
  auto run = prepared.start();
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->wait());
  EXPECT_TRUE(terminateCommandTree(run->process()));
  EXPECT_TRUE(terminateCommandTree(platform::ChildProcess()).error().is(platform::errProcessDone()));
}

}  // namespace
}  // namespace orvane::processrun
