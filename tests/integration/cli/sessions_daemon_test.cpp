// Terminal sessions through a real daemon process and real session hosts:
// the test build of the agent program is the daemon, and its profile mode
// runs the command that each test's runtime cache names inside the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

#include "support/sessions_daemon_fixture.h"
#include "support/raw_db.h"
#include "support/raw_client.h"
#include "common/encoding.h"
#include "common/json.h"
#include "platform/process_info.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taskdaemon::Request;

class SessionsDaemonTest : public SessionsDaemonFixture {
 protected:
  void SetUp() override { startDaemon(); }

  json::Value start(const std::string& id, const std::vector<std::string>& command) {
    auto started = startRequest(id, command);
    EXPECT_FALSE(started.error) << started.error->message();
    EXPECT_TRUE(started.response.session.has_value());
    return started.response.session.value_or(json::Value::object());
  }

  // Polls the host through "session_attach" until `needle` has appeared.
  std::string pollFor(const std::string& id, const std::string& needle) {
    PolledOutput polled = pollOutput(id, needle);
    EXPECT_FALSE(polled.error) << polled.error->message();
    return polled.output;
  }

  // The stored status once it is no longer "running" (within 10 s).
  std::string endedStatus(const std::string& id) {
    localstore::testing::RawDb db(stateDir / "state.db");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto rows = db.rows("SELECT status FROM sessions WHERE session_id = '" + id + "'");
      if (!rows.empty() && rows[0][0] != "running") return rows[0][0];
      std::this_thread::sleep_for(50ms);
    }
    return "running";
  }
};

TEST_F(SessionsDaemonTest, AStartedSessionRunsAndItsOutputCanBePolled) {
  const json::Value session = start("polled", {"bash", "-c", "echo hello-from-session; sleep 30"});
  EXPECT_EQ(session["status"], "running");
  EXPECT_EQ(session["sessionId"], "polled");
  EXPECT_EQ(session["name"], "Session polled");
  EXPECT_EQ(session["nativeSessionState"], "unavailable");
  EXPECT_EQ(session["resumabilityState"], "unknown");
  EXPECT_TRUE(session["endpoint"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(session["token"].get<std::string>().size(), 32u);
  EXPECT_EQ(session["startedAt"], session["lastOpenedAt"]);

  // The host carries the daemon's markers but never the token.
  auto argv = platform::readProcessArgv(session["pid"].get<pid_t>());
  ASSERT_TRUE(argv);
  const std::vector<std::string> expectedTail = {"--session-id", "polled", "--orvane-version", "7.7.7"};
  EXPECT_TRUE(std::equal(expectedTail.rbegin(), expectedTail.rend(), argv->rbegin()));
  for (const std::string& arg : *argv) EXPECT_EQ(arg.find(session["token"].get<std::string>()), std::string::npos);

  EXPECT_NE(pollFor("polled", "hello-from-session").find("hello-from-session"), std::string::npos);
  localstore::testing::RawDb db(stateDir / "state.db");
  const auto rows = db.rows("SELECT status, payload FROM sessions WHERE session_id = 'polled'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "running");
  EXPECT_EQ(rows[0][1].find(session["token"].get<std::string>()), std::string::npos);
}

TEST_F(SessionsDaemonTest, TheProgramsEndMarksTheSessionByItsExitCode) {
  const struct {
    const char* id;
    const char* script;
    const char* status;
  } cases[] = {{"clean", "exit 0", "exited"}, {"broken", "exit 3", "failed"}};
  for (const auto& c : cases) {
    start(c.id, {"bash", "-c", c.script});
    EXPECT_EQ(endedStatus(c.id), c.status) << c.id;
    // The host is gone: a poll fails with the connection's error, a stream
    // is refused.
    Request poll;
    poll.action = "session_attach";
    poll.sessionId = c.id;
    auto polled = ask(std::move(poll));
    ASSERT_TRUE(polled.error);
    EXPECT_FALSE(polled.error->message().empty());
    EXPECT_EQ(rawExchange(endpoint, R"({"version":17,"action":"session_stream","sessionId":")" + std::string(c.id) +
                                        R"(","taskId":"w"})" + "\n"),
              "{\"ok\":false,\"error\":\"session is not running\"}\n");
  }
}

TEST_F(SessionsDaemonTest, KeysReachTheProgramAndALaterWindowTakesControl) {
  start("shared", {"bash", "-c", "while read -r line; do echo \"got:$line\"; done"});
  SessionWindow first(endpoint, "shared", "window-a");
  ASSERT_TRUE(first.showsAnything());
  first.type("one\n");
  EXPECT_TRUE(first.shows("got:one"));
  // A window without an attachment watches without taking control.
  SessionWindow watcher(endpoint, "shared", "");
  ASSERT_TRUE(watcher.showsAnything());

  SessionWindow second(endpoint, "shared", "window-b");
  ASSERT_TRUE(second.showsAnything());
  // The earlier stream is closed within the watcher's period.
  ASSERT_TRUE(first.endsWithin(1s));
  const taskdaemon::BridgeResult ended = first.result();
  EXPECT_FALSE(ended.inputEnded);
  EXPECT_TRUE(ended.status) << ended.status.error().message();

  second.type("two\n");
  EXPECT_TRUE(second.shows("got:two"));
  EXPECT_TRUE(watcher.shows("got:two"));
  EXPECT_FALSE(second.endsWithin(300ms));
  EXPECT_FALSE(watcher.endsWithin(0ms));
}

TEST_F(SessionsDaemonTest, ConcurrentStartsOfOneSessionLaunchOneHost) {
  // One request sent six times: writing the session's agent files once per
  // request would rewrite them under the host that won.
  taskdaemon::Request request;
  request.action = "session_start";
  request.session = spec("race", {"sleep", "30"});
  std::vector<std::future<taskdaemon::CallResult>> starts;
  for (int i = 0; i < 6; ++i) {
    starts.push_back(std::async(std::launch::async, [this, request] { return ask(request); }));
  }
  int launched = 0;
  for (auto& s : starts) {
    const taskdaemon::CallResult result = s.get();
    if (!result.error) {
      ++launched;
      continue;
    }
    const std::string text = result.error->message();
    EXPECT_TRUE(text == "session is already starting" || text == "session is already running") << text;
  }
  EXPECT_EQ(launched, 1);
  // Hosts are the daemon's own children: a host's child between its fork
  // and its exec still shows the host's arguments.
  int hosts = 0;
  for (const platform::ProcessStat& process : platform::listProcesses()) {
    if (process.parent != daemon.process().pid()) continue;
    auto argv = platform::readProcessArgv(process.pid);
    if (argv && !argv->empty() && fs::path(argv->front()).filename() == "orvane-session-host") ++hosts;
  }
  EXPECT_EQ(hosts, 1);
}

TEST_F(SessionsDaemonTest, StreamRefusals) {
  start("refusing", {"sleep", "30"});
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"version":17,"action":"session_stream","sessionId":"unknown","taskId":"w"})",
       R"({"ok":false,"error":"session is not running"})"},
      {R"({"version":17,"action":"session_stream","sessionId":"refusing","taskId":"   "})",
       R"({"ok":false,"error":"attachment id is required"})"},
      {R"({"version":16,"action":"session_stream","sessionId":"refusing"})",
       R"({"ok":false,"error":"unsupported task daemon protocol"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rawExchange(endpoint, c.request + "\n"), c.reply + "\n") << c.request;
}

TEST_F(SessionsDaemonTest, TheTaskModeRelaysTheStreamUntilTheSessionEnds) {
  start("relayed", {"bash", "-c", "echo streamed-line; sleep 1"});
  const RunResult run = runProgram({ORVANE_AGENT_BIN, "task", "--endpoint", endpoint, "--action",
                                    "session_stream", "--session-id", "relayed", "--task-id", "task-window"},
                                   "", env, 20s);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("streamed-line"), std::string::npos) << run.out;
}

TEST(TaskModeStreamTest, TheLoopRetriesWhileTheDaemonIsAwayUntilASignal) {
  TempDir tmp;
  BackgroundProcess task({ORVANE_AGENT_BIN, "task", "--endpoint", (tmp.path() / "absent.sock").string(),
                          "--action", "session_stream", "--session-id", "s"},
                         BackgroundProcess::Options{tmp.childEnvironment(), "", true});
  task.closeStdin();
  EXPECT_FALSE(task.wait(800ms).has_value());
  task.signal(SIGTERM);
  EXPECT_EQ(task.wait(5s), 0);
}

}  // namespace
}  // namespace orvane::testing
