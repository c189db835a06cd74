#include "desktop/shell/exit_cleanup.h"

#include <gtest/gtest.h>

#include <csignal>

#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/sessions/session_store.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace orvane::desktop {
namespace {

platform::ChildProcess sleeper(bool newSession) {
  platform::SpawnOptions options;
  options.program = "sleep";
  options.args = {"sleep", "60"};
  options.newSession = newSession;
  auto child = platform::spawnProcess(options);
  EXPECT_TRUE(child) << child.error().message();
  return child ? std::move(*child) : platform::ChildProcess();
}

// A store holding an in-app terminal helper and a session program that this
// desktop started in a session of its own.
class ExitCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.manage(std::make_unique<TaskStore>());
    sessions = &state.manage(std::make_unique<SessionStore>());
    helper = std::make_shared<StreamHelper>();
    helper->process = sleeper(false);
    helperPid = helper->process.pid();
    sessions->streamHelpers["stream-1"] = helper;
    sessions->streamInputs["session-1"] = std::make_shared<StreamInput>();
    sessions->streamLinks["session-1"] = "stream-1";
    sessions->retiredInputs["stream-0"] = {"stream-1", std::make_shared<StreamInput>()};
    SessionProcess program;
    program.process = sleeper(true);
    programPid = program.process.pid();
    sessions->sessionProcesses["session-1"] = std::move(program);
  }

  void TearDown() override {
    resetExitFlags();
    setSystemShutdownProbe(nullptr);
    if (!helper->process.reaped()) {
      (void)helper->process.kill(SIGKILL);
      (void)helper->process.wait();
    }
    // The session program's handle went with its entry; take it back to end it.
    if (auto pidfd = platform::openPidfd(programPid)) {
      platform::ChildProcess program(programPid, std::move(*pidfd));
      (void)program.kill(SIGKILL);
      (void)program.wait();
    }
  }

  ManagedState state;
  SessionStore* sessions = nullptr;
  std::shared_ptr<StreamHelper> helper;
  pid_t helperPid = 0;
  pid_t programPid = 0;
};

TEST_F(ExitCleanupTest, EndsTheTerminalHelpersAndLeavesTheSessionProgramRunning) {
  cleanupOnExit(state);

  EXPECT_TRUE(appExiting());
  EXPECT_TRUE(state.tryGet<TaskStore>()->closing());
  EXPECT_TRUE(helper->process.reaped());
  EXPECT_FALSE(platform::isProcessAlive(helperPid));
  EXPECT_TRUE(platform::isProcessAlive(programPid));
  EXPECT_TRUE(sessions->streamHelpers.empty());
  EXPECT_TRUE(sessions->streamInputs.empty());
  EXPECT_TRUE(sessions->streamLinks.empty());
  EXPECT_TRUE(sessions->retiredInputs.empty());
  EXPECT_TRUE(sessions->sessionProcesses.empty());

  // The exit request and the exit both run it.
  cleanupOnExit(state);
  EXPECT_TRUE(platform::isProcessAlive(programPid));
}

class EndingSessionCleanupTest : public ExitCleanupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndingSessionCleanupTest, TouchesNothing) {
  if (std::string_view(GetParam()) == "session") {
    setSessionEnding(true);
  } else {
    setSystemShutdownProbe(+[] { return true; });
  }
  cleanupOnExit(state);

  EXPECT_TRUE(appExiting());
  EXPECT_TRUE(state.tryGet<TaskStore>()->closing());
  EXPECT_TRUE(platform::isProcessAlive(helperPid));
  EXPECT_TRUE(platform::isProcessAlive(programPid));
  EXPECT_EQ(sessions->streamHelpers.size(), 1u);
  EXPECT_EQ(sessions->sessionProcesses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingSessionCleanupTest, ::testing::Values("session", "system"));

TEST(ExitCleanup, WithoutManagedStoresOnlyMarksTheExit) {
  ManagedState empty;
  cleanupOnExit(empty);
  EXPECT_TRUE(appExiting());
}

}  // namespace
}  // namespace orvane::desktop
