// The desktop's daemon client starting, adopting, supervising, stopping and
// replacing the real daemon, in a temporary data root with its own runtime
// folder and router address. Every test ends with no process of its folder
// left in /proc.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/breakable_mutex.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "support/desktop_folders.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kAgent = fs::canonical(ORVANE_AGENT_BIN);

bool mentions(const std::vector<std::string>& argv, const std::string& part) {
  for (const auto& arg : argv)
    if (arg.find(part) != std::string::npos) return true;
  return false;
}

// Waits for `done` for up to `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class DaemonClientTest : public ::testing::Test {
 protected:
  DaemonClientTest() {
  }

  ~DaemonClientTest() override {
    stores_.clear();
    // Whatever daemon of the folder still runs is ended the way the desktop
    // ends one; the test's own scripted processes by their handles.
    for (int i = 0; i < 5 && findDaemonProcess(stateDir()); ++i) stopRecordedDaemon(stateDir(), 3s);
    for (auto& child : lookalikes_) {
      (void)child.killNow();
      (void)child.wait();
    }
    other_.reset();
    const std::string folder = dir_.path().string();
    EXPECT_TRUE(eventually([&] {
      for (const auto& process : platform::listProcesses()) {
        auto argv = platform::readProcessArgv(process.pid);
        if (argv && mentions(*argv, folder) && platform::isProcessAlive(process.pid)) return false;
      }
      return true;
    })) << "a process of the test's folder is still running";
  }

  TaskStore& newStore(std::chrono::milliseconds supervisorPeriod = 2s) {
    DaemonClientWiring wiring;
    wiring.locateAgent = [] { return locateAgentProgram({.resources = std::nullopt, .program = kAgent.parent_path()}); };
    wiring.diagnostics = &diagnostics_;
    wiring.reportLine = [this](std::string_view line) {
      const std::lock_guard lock(linesMu_);
      lines_.emplace_back(line);
    };
    wiring.timings.supervisorPeriod = supervisorPeriod;
    stores_.push_back(std::make_unique<TaskStore>(std::move(wiring)));
    return *stores_.back();
  }

  fs::path stateDir() const { return dir_.stateDir(); }

  std::vector<pid_t> daemonsOfFolder() const {
    std::vector<pid_t> found;
    for (const auto& process : platform::listProcesses()) {
      auto argv = platform::readProcessArgv(process.pid);
      if (argv && isDaemonCommandLine(*argv, stateDir().string()) && platform::isProcessAlive(process.pid))
        found.push_back(process.pid);
    }
    return found;
  }

  std::vector<json::Value> records() const { return dir_.diagnosticsRecords(); }

  std::vector<std::string> reportedLines() {
    const std::lock_guard lock(linesMu_);
    return lines_;
  }

  // A process of the stand-in program under the daemon's arguments.
  pid_t lookalike(const std::string& folder) {
    platform::SpawnOptions options;
    options.program = ORVANE_AGENT_STANDIN;
    options.args = {(dir_ / "fake" / "orvane-agent").string(), "daemon", "--state-dir", folder};
    auto child = platform::spawnProcess(options);
    EXPECT_TRUE(child);
    lookalikes_.push_back(std::move(*child));
    const pid_t pid = lookalikes_.back().pid();
    EXPECT_TRUE(eventually([&] {
      auto argv = platform::readProcessArgv(pid);
      return argv && argv->size() > 1 && (*argv)[1] == "daemon";
    }));
    return pid;
  }

  DesktopFolders dir_;
  ClientDiagnostics diagnostics_{{}};
  std::mutex linesMu_;
  std::vector<std::string> lines_;
  std::vector<platform::ChildProcess> lookalikes_;
  std::unique_ptr<testing::BackgroundProcess> other_;
  std::vector<std::unique_ptr<TaskStore>> stores_;
};

TEST_F(DaemonClientTest, ConcurrentEnsuringStartsOneDaemonThatASecondDesktopAdopts) {
  TaskStore& first = newStore();
  std::vector<Result<std::string>> results(2, fail("not run"));
  std::thread a([&] { results[0] = ensureTaskDaemon(first); });
  std::thread b([&] { results[1] = ensureTaskDaemon(first); });
  a.join();
  b.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, kDaemonEndpoint);
  }
  const auto daemons = daemonsOfFolder();
  ASSERT_EQ(daemons.size(), 1u);
  const pid_t pid = daemons[0];
  EXPECT_EQ(platform::readProcessArgv(pid).value(),
            (std::vector<std::string>{kAgent.string(), "daemon", "--endpoint", std::string(kDaemonEndpoint),
                                      "--state-dir", stateDir().string(), "--version", "0.2.152"}));
  const std::string record = testing::readFile(stateDir() / "endpoint.json");
  EXPECT_EQ(record, encodeEndpointFile({4, "0.2.152", std::string(kDaemonEndpoint), static_cast<std::uint32_t>(pid)}));
  EXPECT_TRUE(fs::exists(stateDir() / "daemon.log"));

  // A second desktop adopts the running daemon: no start, no new record.
  TaskStore& second = newStore();
  ASSERT_TRUE(ensureTaskDaemon(second));
  EXPECT_EQ(daemonsOfFolder(), daemons);
  EXPECT_FALSE(second.daemonChild.lock()->has_value());
  EXPECT_EQ(testing::readFile(stateDir() / "endpoint.json"), record);
  EXPECT_TRUE(daemonKnownReady(second, kDaemonEndpoint));

  // The attach mode finds the same daemon through endpoint.json: the
  // daemon itself answers about the unknown session.
  const auto attach = testing::runProgram({kAgent.string(), "attach", "no-such-session"});
  EXPECT_EQ(attach.exitCode, 1);
  EXPECT_NE(attach.err.find("session not found"), std::string::npos) << attach.err;
}

TEST_F(DaemonClientTest, RequestsFailuresAndTheSupervisorsRestart) {
  TaskStore& store = newStore(50ms);
  auto endpoint = ensureTaskDaemon(store);
  ASSERT_TRUE(endpoint) << endpoint.error().message();

  // State round trip, envelopes included.
  const json::Value value = json::parse(R"({"list":[1,"two",null],"nested":{"z":true}})").value();
  ASSERT_TRUE(writeDaemonState(store, "page_layout", value));
  EXPECT_EQ(readDaemonState(store, "page_layout").value(), value);
  ASSERT_TRUE(writeDaemonState(store, "wrapped", {{"key", "wrapped"}, {"value", {{"key", "wrapped"}, {"value", 5}}}}));
  EXPECT_EQ(readDaemonState(store, "wrapped").value(), json::Value(5));
  EXPECT_EQ(readDaemonState(store, "never-stored").value(), std::nullopt);

  auto log = readTaskLog(store, "task-00000000000000000000000000000000");
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "task not found");

  // An unknown action: the daemon's text, the ready daemon forgotten, one
  // record with the action as its stage.
  const std::size_t before = records().size();
  auto unknown = runTaskHelper(store, *endpoint, "no_such_action");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported action");
  EXPECT_FALSE(daemonKnownReady(store, *endpoint));
  const auto all = records();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back()["operation"], "daemon-ipc");
  EXPECT_EQ(all.back()["errorStage"], "no_such_action");

  // No longer known ready, so every pass of the supervisor probes the daemon
  // and learns its identity; a pass holds the start lock while it runs. Once
  // one pass was seen running and has ended, the identity is known, and the
  // test keeps the lock so that no pass restarts the daemon before the test
  // has seen a request to the killed one fail.
  ASSERT_TRUE(eventually([&] {
    const BreakableLock tried(store.startLock, std::try_to_lock);
    return !tried.owns();
  }, 20s));
  BreakableLock supervisorHeld(store.startLock);
  const auto daemons = daemonsOfFolder();
  ASSERT_EQ(daemons.size(), 1u);
  ASSERT_EQ(::kill(daemons[0], SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !platform::isProcessAlive(daemons[0]); }));
  // The main thread reads as ended while the others may still hold the
  // listener open, and a connect then still succeeds and reads EOF.
  ASSERT_TRUE(eventually([&] {
    return !platform::connectLocal(*endpoint, Context::withTimeout(Context::background(), 1s));
  }));

  auto info = runTaskHelper(store, *endpoint, "info");
  ASSERT_FALSE(info);
  // The task run exits 1: the classified message and the child's line.
  EXPECT_NE(info.error().message().find(": task daemon request: open "), std::string::npos) << info.error().message();
  supervisorHeld.unlock();

  // After three failed passes the supervisor starts another daemon run.
  ASSERT_TRUE(eventually([&] { return !reportedLines().empty(); }, 20s));
  const std::string line = reportedLines().front();
  EXPECT_TRUE(line.starts_with("Orvane daemon identity changed while Desktop is running: ")) << line;
  EXPECT_NE(line.find(":" + kAgent.string() + " -> "), std::string::npos) << line;
  const auto replaced = daemonsOfFolder();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0], daemons[0]);
  ASSERT_TRUE(ensureTaskDaemon(store));
}

TEST_F(DaemonClientTest, ForcedRestartEndsOnlyThisFoldersDaemon) {
  TaskStore& store = newStore();
  ASSERT_TRUE(ensureTaskDaemon(store));
  const auto before = daemonsOfFolder();
  ASSERT_EQ(before.size(), 1u);

  // A real daemon of another folder, and processes whose arguments differ
  // from the folder's daemon only by the folder's case or a suffix.
  const fs::path otherState = dir_ / "other" / "task-daemon";
  other_ = std::make_unique<testing::BackgroundProcess>(std::vector<std::string>{
      kAgent.string(), "daemon", "--endpoint", (dir_.runtimeFolder() / "other.sock").string(), "--state-dir",
      otherState.string(), "--version", "0.2.152"});
  std::string upper = stateDir().string();
  upper.replace(upper.rfind("task-daemon"), 11, "TASK-DAEMON");
  const std::vector<pid_t> survivors = {lookalike(upper), lookalike(stateDir().string() + "-1")};

  auto versions = forceRestartTaskDaemon(store);
  ASSERT_TRUE(versions) << versions.error().message();
  EXPECT_EQ(versions->desktopVersion, "0.2.152");
  EXPECT_EQ(versions->daemonVersion, "0.2.152");
  EXPECT_FALSE(platform::isProcessAlive(before[0]));
  const auto after = daemonsOfFolder();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(readEndpointFile(stateDir())->pid, static_cast<std::uint32_t>(after[0]));
  EXPECT_TRUE(platform::isProcessAlive(other_->pid()));
  for (const pid_t pid : survivors) EXPECT_TRUE(platform::isProcessAlive(pid));

  // Two daemon-like processes of the folder besides the real one: one stop
  // cannot end them all, so no new daemon starts.
  lookalike(stateDir().string());
  lookalike(stateDir().string());
  auto refused = forceRestartTaskDaemon(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "本机服务未能停止，请重试");
  EXPECT_FALSE(platform::isProcessAlive(after[0]));
  EXPECT_FALSE(fs::exists(stateDir() / "endpoint.json"));
  for (const pid_t pid : daemonsOfFolder()) {
    EXPECT_NE(platform::readProcessArgv(pid).value()[0], kAgent.string()) << "a new daemon was started";
  }
}

}  // namespace
}  // namespace orvane::desktop
