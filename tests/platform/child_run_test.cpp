#include "platform/child_run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

#include "platform/process_info.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

SpawnOptions shell(const std::string& script) {
  SpawnOptions spawn;
  spawn.program = "/bin/sh";
  spawn.args = {"sh", "-c", script};
  spawn.newProcessGroup = true;
  return spawn;
}

struct Captured {
  std::string out;
  std::string err;
  ChildIo io(bool merged = false) {
    ChildIo io;
    io.onStdout = [this](std::string_view bytes) { out.append(bytes); };
    if (!merged) io.onStderr = [this](std::string_view bytes) { err.append(bytes); };
    io.stderrToStdout = merged;
    return io;
  }
};

// Descendants left behind on purpose are re-parented here and reaped.
class ChildRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    for (const pid_t group : groups_) ::kill(-group, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }
  // Every child runs in a process group of its own, ended at the test's end.
  void track(const ChildRun& run) { groups_.push_back(run.process().pid()); }

 private:
  std::vector<pid_t> groups_;
};

TEST_F(ChildRunTest, FeedsInputAndReadsBothOutputs) {
  Captured captured;
  ChildIo io = captured.io();
  io.input = "from the caller";
  auto run = ChildRun::start(shell("cat; echo oops >&2"), std::move(io), {});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->wait());
  EXPECT_EQ(captured.out, "from the caller");
  EXPECT_EQ(captured.err, "oops\n");
  EXPECT_EQ(run->exitState()->code, 0);
}

TEST_F(ChildRunTest, MergedOutputKeepsItsOrder) {
  Captured captured;
  auto run = ChildRun::start(shell("echo a; echo b >&2; echo c"), captured.io(true), {});
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->wait());
  EXPECT_EQ(captured.out, "a\nb\nc\n");
}

TEST_F(ChildRunTest, InputThatIsNeverReadDoesNotHurt) {
  ChildIo io;
  io.input = std::string(1 << 20, 'x');  // far more than a pipe holds
  auto run = ChildRun::start(shell("exit 0"), std::move(io), {});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->wait());
}

TEST_F(ChildRunTest, ExitTable) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"exit 0", nullptr},
      {"exit 3", "exit status 3"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -INT $$", "signal: interrupt"},
  };
  for (const auto& c : cases) {
    auto run = ChildRun::start(shell(c.script), {}, {});
    ASSERT_TRUE(run);
    const auto status = run->wait();
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << c.script;
    } else {
      ASSERT_FALSE(status) << c.script;
      EXPECT_EQ(status.error().message(), c.error);
    }
    EXPECT_EQ(run->exitState()->text(), c.error ? c.error : "exit status 0");
    // A second wait gives the same answer.
    EXPECT_EQ(run->wait().has_value(), status.has_value());
  }
}

TEST_F(ChildRunTest, StartFailures) {
  SpawnOptions missing;
  missing.program = "orvane-no-such-program";
  missing.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  auto run = ChildRun::start(missing, {}, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "exec: \"orvane-no-such-program\": executable file not found in $PATH");

  RunRules ended;
  ended.context = Context::withCancel(Context::background());
  ended.context.cancel();
  run = ChildRun::start(shell("touch started"), {}, ended);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is(errCanceled()));
}

// The cancellation rules: what the hook reports decides what the run reports.
TEST_F(ChildRunTest, CancellationOutcomes) {
  const auto terminate = [](const ChildProcess& child) { return child.kill(SIGTERM); };
  const struct {
    const char* name;
    // Traps SIGTERM where the case needs it; READY marks the trap as set.
    const char* script;
    CancelHook hook;
    const char* error;   // nullptr: success
  } cases[] = {
      {"default hook kills the child", "exec sleep 30", nullptr, "signal: killed"},
      {"hook ends the child, which exits 0: the context's error", "trap 'exit 0' TERM; READY; sleep 30 & wait", terminate,
       "context canceled"},
      {"hook ends the child, which fails: the child's error", "trap 'exit 4' TERM; READY; sleep 30 & wait", terminate,
       "exit status 4"},
      {"hook finds the child finished: nothing added", "trap 'exit 0' TERM; READY; sleep 30 & wait",
       [](const ChildProcess& child) -> Status {
         (void)child.kill(SIGTERM);
         return fail(errProcessDone());
       },
       nullptr},
      {"hook fails: its error once the child ends by itself", "sleep 0.3",
       [](const ChildProcess&) -> Status { return fail("no luck"); }, "exec: canceling Cmd: no luck"},
      {"hook fails, the child fails: the child's error", "sleep 0.3; exit 6",
       [](const ChildProcess&) -> Status { return fail("no luck"); }, "exit status 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRules rules;
    rules.context = Context::withCancel(Context::background());
    rules.onCancel = c.hook;
    rules.waitDelay = 2s;
    // A loaded machine may take longer than any fixed pause to run the
    // shell up to its trap: cancel only once the trap is set.
    const testing::TempDir dir;
    const std::filesystem::path ready = dir / "ready";
    std::string script = c.script;
    const bool traps = script.find("READY") != std::string::npos;
    if (traps) script.replace(script.find("READY"), 5, "touch '" + ready.string() + "'");
    auto run = ChildRun::start(shell(script), {}, rules);
    ASSERT_TRUE(run);
    track(*run);
    for (const auto until = Clock::now() + 10s; traps && !std::filesystem::exists(ready) && Clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    rules.context.cancel();
    const auto status = run->wait();
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST_F(ChildRunTest, HookRunsOnceAndNotAfterTheChildEnded) {
  int calls = 0;
  RunRules rules;
  rules.context = Context::withTimeout(Context::background(), 100ms);
  rules.onCancel = [&calls](const ChildProcess& child) {
    ++calls;
    return child.kill(SIGKILL);
  };
  auto run = ChildRun::start(shell("exec sleep 30"), {}, rules);
  ASSERT_TRUE(run);
  track(*run);
  EXPECT_FALSE(run->wait());
  EXPECT_EQ(calls, 1);

  rules.context = Context::withCancel(Context::background());
  run = ChildRun::start(shell("exit 0"), {}, rules);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->wait());
  rules.context.cancel();
  EXPECT_TRUE(run->wait());
  EXPECT_EQ(calls, 1);
}

TEST_F(ChildRunTest, DescendantHoldingTheOutputEndsTheWaitAfterTheDelay) {
  Captured captured;
  RunRules rules;
  rules.waitDelay = 300ms;
  const auto started = Clock::now();
  auto run = ChildRun::start(shell("echo before; sleep 30 & exit 0"), captured.io(), rules);
  ASSERT_TRUE(run);
  track(*run);
  const auto status = run->wait();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errWaitDelay()));
  EXPECT_EQ(captured.out, "before\n");
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST_F(ChildRunTest, DescendantHoldingTheOutputAfterAFailureKeepsTheFailure) {
  RunRules rules;
  rules.waitDelay = 200ms;
  Captured captured;
  auto run = ChildRun::start(shell("sleep 30 & exit 2"), captured.io(), rules);
  ASSERT_TRUE(run);
  track(*run);
  const auto status = run->wait();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "exit status 2");
}

TEST_F(ChildRunTest, UnwaitedChildIsKilledAndReaped) {
  pid_t pid = 0;
  {
    auto run = ChildRun::start(shell("exec sleep 30"), {}, {});
    ASSERT_TRUE(run);
    pid = run->process().pid();
  }
  EXPECT_FALSE(readProcessStat(pid)) << "still in /proc";
}

}  // namespace
}  // namespace orvane::platform
