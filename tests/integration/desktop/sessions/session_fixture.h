#pragma once
// A desktop's session state against the real daemon in a temporary data
// root: the daemon client locates the agent program (as "orvane-agent" in a
// folder of its own), whose daemon starts real session hosts; each session's
// profile run executes the published start workflow of a test's runtime
// cache, one bash program.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/lifecycle/managed_state.h"
#include "desktop/sessions/session_store.h"
#include "desktop/sessions/session_stream.h"
#include "support/desktop_folders.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The events of one stream, as the page would get them.
class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  // A stream's reading thread outlives its ending event for a moment (it
  // then tidies the session store): the log, and so the case and its store,
  // last until every sink handed out is gone. Freed under a running thread,
  // the store broke the heap for whichever case ran next.
  ~EventLog() {
    (void)testing::waitUntil([&] { return holders_.use_count() == 1; }, 15s, 5ms);
  }

  StreamEvents sink() {
    return [this, holder = holders_](const json::Value& event) -> Status {
      const std::lock_guard lock(mu_);
      events_.push_back(event);
      return {};
    };
  }
  std::vector<json::Value> events() const {
    const std::lock_guard lock(mu_);
    return events_;
  }
  std::string output() const {
    std::string out;
    for (const auto& event : events())
      if (event["type"] == "data") out += encoding::base64StdDecode(event["data"].get<std::string>()).value();
    return out;
  }
  bool shows(const std::string& needle) const {
    return testing::waitUntil([&] { return output().find(needle) != std::string::npos; });
  }
  // The last event once the stream has ended (null while it runs).
  json::Value last() const {
    const auto all = events();
    if (all.empty() || all.back()["type"] == "data") return json::Value();
    return all.back();
  }
  json::Value ending() const {
    (void)testing::waitUntil([&] { return !last().is_null(); });
    return last();
  }

 private:
  mutable std::mutex mu_;
  std::vector<json::Value> events_;
  const std::shared_ptr<const int> holders_ = std::make_shared<const int>(0);
};

class DesktopSessionsTest : public ::testing::Test {
 protected:
  DesktopSessionsTest() {
    fs::create_directories(dir_ / "agent");
    fs::create_directories(dir_ / "work");
    fs::create_symlink(agentProgram(), dir_ / "agent" / "orvane-agent");
  }

  ~DesktopSessionsTest() override {
    // A case that ran the exit clean-up leaves the next one a desktop that
    // may start processes again.
    resetExitFlags();
    // Session hosts outlive their daemon: stop each one through it first.
    if (!started_.empty()) {
      if (auto endpoint = ensureTaskDaemon(*tasks_)) {
        for (const auto& id : started_) (void)runTaskHelper(*tasks_, *endpoint, "session_stop", id);
      }
    }
    // What the daemon could not stop.
    for (const pid_t host : hosts_) {
      if (platform::isProcessAlive(host)) ::kill(host, SIGKILL);
    }
    tasks_.reset();
  }

  static fs::path agentProgram() { return fs::canonical(ORVANE_AGENT_BIN); }
  fs::path stateDir() const { return dir_.stateDir(); }
  const fs::path& dir() const { return dir_.path(); }
  fs::path dataFolder() const { return dir_.dataFolder(); }

  TaskStore& tasks() { return *tasks_; }

  std::string endpoint() {
    auto found = ensureTaskDaemon(*tasks_);
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or("");
  }

  // Starts a session at the daemon whose program is `script` run by bash;
  // `env`, when given, is the session's requested environment.
  json::Value startSession(const std::string& id, const std::string& script, const json::Value& env = nullptr) {
    json::Value spec =
        testing::commandSessionSpec(agentProgram(), dir_.path(), id, "agent-x", {"bash", "-c", script}, dir_ / "work");
    if (env.is_object()) spec["env"] = env;
    auto reply = runTaskHelper(*tasks_, endpoint(), "session_start", std::nullopt, json::Value{{"session", spec}});
    EXPECT_TRUE(reply) << reply.error().message();
    started_.push_back(id);
    if (reply && reply->session && (*reply->session)["pid"].is_number()) hosts_.push_back((*reply->session)["pid"].get<pid_t>());
    return reply && reply->session ? *reply->session : json::Value();
  }

  // Live terminal-attach helpers of `sessionId`.
  static std::vector<pid_t> helpersOf(const std::string& sessionId) {
    std::vector<pid_t> found;
    for (const auto& process : platform::listProcesses()) {
      auto argv = platform::readProcessArgv(process.pid);
      if (!argv || argv->size() < 7 || (*argv)[1] != "terminal-attach") continue;
      if ((*argv)[5] == sessionId && platform::isProcessAlive(process.pid)) found.push_back(process.pid);
    }
    return found;
  }

  ManagedState state;
  SessionStore& sessions = state.manage(std::make_unique<SessionStore>());

 private:
  DesktopFolders dir_;
  std::unique_ptr<TaskStore> tasks_ = [this] {
    DaemonClientWiring wiring;
    const fs::path folder = dir_ / "agent";
    wiring.locateAgent = [folder]() -> Result<fs::path> { return folder / "orvane-agent"; };
    return std::make_unique<TaskStore>(std::move(wiring));
  }();
  std::vector<std::string> started_;
  std::vector<pid_t> hosts_;
};

}  // namespace orvane::desktop
