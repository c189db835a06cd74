// Session hosts across a daemon crash: a daemon killed with SIGKILL leaves
// its hosts running; the next daemon adopts those of its own version (their
// sessions keep answering), ends verified hosts of another version, and
// never touches a process it cannot verify as the session's host.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <set>
#include <thread>

#include "support/sessions_daemon_fixture.h"
#include "support/raw_db.h"
#include "common/json.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taskdaemon::Request;

class SessionRestartTest : public SessionsDaemonFixture {
 protected:
  void TearDown() override {
    daemon.stop();
    // Hosts outlive their daemon: end those the test started.
    for (const pid_t pid : hosts) {
      auto argv = platform::readProcessArgv(pid);
      if (argv && !argv->empty() && fs::path(argv->front()).filename() == "orvane-session-host") {
        (void)platform::killProcessTree(pid);
      }
    }
  }

  // The daemon dies at once; its session hosts run on.
  void crashDaemon() {
    EXPECT_EQ(daemon.kill(5s), 128 + SIGKILL);
  }

  // Starts a session whose profile run executes `command`; its host's pid.
  pid_t start(const std::string& id, const std::vector<std::string>& command) {
    auto started = startRequest(id, command);
    EXPECT_FALSE(started.error) << started.error->message();
    const pid_t pid = started.response.session.value_or(json::Value::object()).value("pid", 0);
    EXPECT_GT(pid, 1);
    hosts.insert(pid);
    return pid;
  }

  json::Value session(const std::string& id) {
    Request request;
    request.action = "session_status";
    request.sessionId = id;
    auto answered = ask(std::move(request));
    EXPECT_FALSE(answered.error) << answered.error->message();
    return answered.response.session.value_or(json::Value::object());
  }

  // Polls the host through "session_attach" until `needle` has appeared.
  bool polls(const std::string& id, const std::string& needle) {
    const PolledOutput polled = pollOutput(id, needle);
    if (polled.error) {
      ADD_FAILURE() << polled.error->message();
      return false;
    }
    return polled.output.find(needle) != std::string::npos;
  }

  std::string storedStatus(const std::string& id) {
    const auto rows = localstore::testing::RawDb(stateDir / "state.db")
                          .rows("SELECT status FROM sessions WHERE session_id = '" + id + "'");
    return rows.empty() ? "" : rows[0][0];
  }

  // The stored status once it is no longer "running" (within 10 s).
  std::string endedStatus(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const std::string status = storedStatus(id); status != "running") return status;
      std::this_thread::sleep_for(50ms);
    }
    return "running";
  }

  // Points the stored record of `id` at another process.
  void rewritePid(const std::string& id, pid_t pid) {
    localstore::testing::RawDb(stateDir / "state.db")
        .exec("UPDATE sessions SET process_id = " + std::to_string(pid) + ", payload = json_set(payload, '$.pid', " +
              std::to_string(pid) + ") WHERE session_id = '" + id + "'");
  }

  static bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (platform::isProcessAlive(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::set<pid_t> hosts;
};

TEST_F(SessionRestartTest, AHostOfTheSameVersionIsAdoptedAndKeepsServing) {
  startDaemon("7.7.7");
  const pid_t host = start("kept", {"bash", "-c", "echo before-crash; while read -r line; do echo \"got:$line\"; done"});
  ASSERT_TRUE(polls("kept", "before-crash"));
  crashDaemon();
  ASSERT_TRUE(platform::isProcessAlive(host));

  startDaemon("7.7.7");
  const json::Value adopted = session("kept");
  EXPECT_EQ(adopted["status"], "running");
  EXPECT_EQ(adopted["pid"], host);
  EXPECT_TRUE(polls("kept", "before-crash"));
  {
    SessionWindow window(endpoint, "kept", "window-after-restart");
    ASSERT_TRUE(window.shows("before-crash"));
    window.type("again\n");
    EXPECT_TRUE(window.shows("got:again"));
  }
  EXPECT_EQ(storedStatus("kept"), "running");

  // The adopted host is no child of this daemon; its end is noticed all
  // the same.
  ASSERT_TRUE(platform::killProcessTree(host));
  EXPECT_EQ(endedStatus("kept"), "exited");
  EXPECT_EQ(session("kept")["status"], "exited");
}

// The daemon dies at moments spread over "session_start": before the host
// is spawned, between the spawn and the saved record, and after it. The
// next daemon lists every host still running as its session's.
TEST_F(SessionRestartTest, NoHostOutlivesADaemonKilledDuringItsStart) {
  startDaemon("7.7.7");
  // How long a start takes here: the kills are spread over that time.
  const auto before = std::chrono::steady_clock::now();
  const pid_t measured = start("measure", {"sleep", "30"});
  const auto span = std::chrono::steady_clock::now() - before;
  ASSERT_GT(measured, 1);
  for (int trial = 0; trial < 12; ++trial) {
    const std::string id = "crash-" + std::to_string(trial);
    auto starting = std::async(std::launch::async, [this, id] { return startRequest(id, {"sleep", "30"}); });
    std::this_thread::sleep_for(span * trial / 12);
    crashDaemon();
    starting.wait();
    startDaemon("7.7.7");
    for (const platform::ProcessStat& process : platform::listProcesses()) {
      const auto argv = platform::readProcessArgv(process.pid);
      if (!argv || argv->empty() || fs::path(argv->front()).filename() != "orvane-session-host") continue;
      if (std::find(argv->begin(), argv->end(), id) == argv->end()) continue;
      hosts.insert(process.pid);
      const json::Value listed = session(id);
      EXPECT_EQ(listed.value("status", ""), "running") << "trial " << trial << ": a host nobody lists";
      EXPECT_EQ(listed.value("pid", 0), process.pid) << "trial " << trial;
    }
  }
}

TEST_F(SessionRestartTest, AHostOfAnotherVersionIsEndedAndItsSessionInterrupted) {
  startDaemon("7.7.7");
  const pid_t host = start("old", {"sleep", "30"});
  crashDaemon();
  ASSERT_TRUE(platform::isProcessAlive(host));
  const std::vector<pid_t> program = platform::descendants(host);
  ASSERT_FALSE(program.empty());

  startDaemon("8.8.8");
  const json::Value interrupted = session("old");
  EXPECT_EQ(interrupted["status"], "interrupted");
  EXPECT_FALSE(interrupted.contains("pid"));
  EXPECT_FALSE(interrupted.value("stoppedAt", "").empty());
  EXPECT_TRUE(endsWithin(host, 5s));
  for (const pid_t pid : program) EXPECT_TRUE(endsWithin(pid, 5s)) << pid;
  EXPECT_EQ(storedStatus("old"), "interrupted");
}

TEST_F(SessionRestartTest, AForeignProcessWithTheRecordedPidIsLeftAlone) {
  startDaemon("7.7.7");
  const pid_t host = start("reused", {"sleep", "30"});
  crashDaemon();
  ASSERT_TRUE(platform::killProcessTree(host));

  platform::SpawnOptions spawn;
  spawn.program = "sleep";
  spawn.args = {"sleep", "30"};
  auto foreign = platform::spawnProcess(spawn);
  ASSERT_TRUE(foreign);
  rewritePid("reused", foreign->pid());

  for (const char* version : {"7.7.7", "8.8.8"}) {
    startDaemon(version);
    EXPECT_EQ(session("reused")["status"], "interrupted") << version;
    crashDaemon();
  }
  EXPECT_FALSE(platform::pidfdExited(foreign->pidfd()));
  (void)foreign->kill(SIGKILL);
  (void)foreign->wait();
}

TEST_F(SessionRestartTest, TheRecordOfS1NeverMatchesTheHostOfS10) {
  startDaemon("7.7.7");
  const pid_t s1 = start("s1", {"sleep", "30"});
  const pid_t s10 = start("s10", {"sleep", "30"});
  crashDaemon();
  ASSERT_TRUE(platform::killProcessTree(s1));
  // s1's record names s10's host; s10's own record is gone, so a daemon of
  // another version would end that host only through s1's record.
  rewritePid("s1", s10);
  localstore::testing::RawDb(stateDir / "state.db").exec("DELETE FROM sessions WHERE session_id = 's10'");

  startDaemon("8.8.8");
  EXPECT_EQ(session("s1")["status"], "interrupted");
  EXPECT_TRUE(platform::isProcessAlive(s10));
}

}  // namespace
}  // namespace orvane::testing
