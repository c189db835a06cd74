// Which processes count as the folder's daemon, and that stopping ends only
// those, through scripted processes that look like daemons.

#include "desktop/daemonclient/daemon_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/daemonclient/daemon_endpoint.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DaemonCommandLine, OnlyTheDaemonModeOnExactlyThisFolder) {
  const std::string folder = "/home/u/.local/share/Orvane/task-daemon";
  const struct {
    std::vector<std::string> argv;
    bool daemon;
  } cases[] = {
      {{"/usr/lib/orvane/orvane-agent", "daemon", "--endpoint", "e", "--state-dir", folder, "--version", "1"}, true},
      {{"orvane-agent-x86_64-unknown-linux-gnu", "daemon", "--state-dir", folder}, true},
      {{"/usr/bin/orvane-agent", "daemon", "--state-dir", "/home/u/.local/share/orvane/task-daemon"}, false},
      {{"/usr/bin/orvane-agent", "daemon", "--state-dir", folder + "-old"}, false},
      {{"/usr/bin/orvane-agent", "daemon", "--state-dir", folder + "/"}, false},
      {{"/usr/bin/orvane-agent", "daemon", "--state-dir"}, false},
      {{"/usr/bin/orvane-agent", "task", "--state-dir", folder}, false},
      {{"/usr/bin/orvane-agent", "--state-dir", folder, "daemon"}, false},
      {{"/opt/orvane-agent/python", "daemon", "--state-dir", folder}, false},
      {{"/usr/bin/ORVANE-AGENT", "daemon", "--state-dir", folder}, false},
      {{"/usr/bin/orvane-agent", "daemon", "--endpoint", "--state-dir", "--state-dir", folder}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.argv) shown += arg + " ";
    EXPECT_EQ(isDaemonCommandLine(c.argv, folder), c.daemon) << shown;
  }
}

// Processes of the stand-in program under chosen argument lists; whatever
// is still running at the end is killed and every one is reaped.
class DaemonStopTest : public ::testing::Test {
 protected:
  ~DaemonStopTest() override {
    for (auto& child : children_) {
      (void)child.killNow();
      (void)child.wait();
    }
  }

  pid_t lookalike(std::string program, std::string folder) {
    platform::SpawnOptions options;
    options.program = ORVANE_AGENT_STANDIN;
    options.args = {std::move(program), "daemon", "--endpoint", "e", "--state-dir", std::move(folder)};
    auto child = platform::spawnProcess(options);
    EXPECT_TRUE(child) << child.error().message();
    children_.push_back(std::move(*child));
    // Running its own program (not the launcher's copy) before it is looked at.
    const pid_t pid = children_.back().pid();
    for (int i = 0; i < 200; ++i) {
      auto argv = platform::readProcessArgv(pid);
      if (argv && argv->size() > 1 && (*argv)[1] == "daemon") break;
      std::this_thread::sleep_for(5ms);
    }
    return pid;
  }

  testing::TempDir dir_;
  fs::path state_ = dir_ / "Orvane" / "task-daemon";
  std::vector<platform::ChildProcess> children_;
};

TEST_F(DaemonStopTest, EndsOnlyTheFoldersDaemonAndThenDeletesTheRecord) {
  const std::string folder = state_.string();
  std::string upper = folder;
  upper.replace(upper.find("Orvane"), 6, "ORVANE");
  const pid_t daemon = lookalike("/opt/orvane-agent", folder);
  const std::vector<pid_t> survivors = {
      lookalike("/opt/orvane-agent", upper),
      lookalike("/opt/orvane-agent", folder + "-2"),
      lookalike("/opt/agent-orvane", folder),
  };
  // The record names a process that is not the folder's daemon: the scan
  // finds the real one.
  ASSERT_TRUE(writeEndpointFile(state_, kDaemonEndpoint, static_cast<std::uint32_t>(survivors[0])));
  EXPECT_TRUE(isRecordedDaemonProcess(daemon, state_));
  EXPECT_FALSE(isRecordedDaemonProcess(survivors[0], state_));
  EXPECT_EQ(findDaemonProcess(state_), daemon);

  stopRecordedDaemon(state_, 1500ms);
  EXPECT_FALSE(platform::isProcessAlive(daemon));
  EXPECT_FALSE(fs::exists(state_ / "endpoint.json"));
  for (const pid_t pid : survivors) EXPECT_TRUE(platform::isProcessAlive(pid)) << pid;
  EXPECT_EQ(findDaemonProcess(state_), std::nullopt);
}

TEST_F(DaemonStopTest, TheRecordedOneFirstAndNothingWhenNoneRuns) {
  stopRecordedDaemon(state_, 1500ms);  // nothing at all
  ASSERT_TRUE(writeEndpointFile(state_, kDaemonEndpoint, 1));
  stopRecordedDaemon(state_, 1500ms);
  EXPECT_TRUE(fs::exists(state_ / "endpoint.json"));  // nothing was ended

  const pid_t first = lookalike("/opt/orvane-agent", state_.string());
  const pid_t recorded = lookalike("/opt/orvane-agent", state_.string());
  ASSERT_TRUE(writeEndpointFile(state_, kDaemonEndpoint, static_cast<std::uint32_t>(recorded)));
  stopRecordedDaemon(state_, 1500ms);
  EXPECT_FALSE(platform::isProcessAlive(recorded));
  EXPECT_TRUE(platform::isProcessAlive(first));
  EXPECT_EQ(findDaemonProcess(state_), first);
}

}  // namespace
}  // namespace orvane::desktop
