// The console attach modes against a real daemon process and real session
// hosts: the test build of the agent program is the daemon (its profile
// mode runs each test's command inside the host), the real agent program
// attaches, on pipes as the desktop's in-app terminal and in a pseudo
// terminal of which this test is the terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <future>
#include <memory>

#include "support/attach_test_support.h"
#include "support/sessions_daemon_fixture.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "support/raw_client.h"
#include "common/encoding.h"
#include "platform/process_info.h"
#include "platform/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taskdaemon::Request;


// The host's own view of the session (its SNAPSHOT reply), asked directly.
json::Value hostSnapshot(const json::Value& session) {
  return askHostSnapshot(session.value("endpoint", ""), session.value("token", ""));
}

class AttachRealDaemonTest : public SessionsDaemonFixture {
 protected:
  void SetUp() override { startDaemon("7.7.7"); }

  taskdaemon::CallResult ask(std::string action, std::string sessionId) {
    Request request;
    request.action = std::move(action);
    request.sessionId = std::move(sessionId);
    return SessionsDaemonFixture::ask(std::move(request));
  }

  json::Value status(const std::string& id) {
    auto answer = ask("session_status", id);
    EXPECT_FALSE(answer.error) << answer.error->message();
    return answer.response.session.value_or(json::Value::object());
  }

  // Starts a session running `script` in bash and waits until its output
  // shows `ready`, so that an attach's repaint holds it.
  json::Value start(const std::string& id, const std::string& script, const std::string& ready) {
    auto started = startRequest(id, {"bash", "-c", script});
    EXPECT_FALSE(started.error) << started.error->message();
    EXPECT_TRUE(contains(pollOutput(id, ready).output, ready)) << "the session never showed " << ready;
    return started.response.session.value_or(json::Value::object());
  }

  std::vector<std::string> appWindow(const std::string& id, const std::string& kind = "app") {
    return {"terminal-attach", "--attachment-kind", kind, "--daemon-endpoint", endpoint, "--session-id", id};
  }

};

TEST_F(AttachRealDaemonTest, AppWindowShowsTheScreenThenLiveOutputAndTypesIntoTheProgram) {
  // No echo from the session's terminal: what comes back is the program's.
  start("piped", "stty -echo; echo ready-line; exec cat", "ready-line");
  AttachRun window(appWindow("piped"), env);
  ASSERT_TRUE(window.shows("ready-line"));  // the repaint, before any key
  window.type("typed-keys\r");
  ASSERT_TRUE(window.shows("typed-keys"));
  EXPECT_EQ(status("piped").value("attachmentKind", ""), "app");

  window.closeStdin();
  EXPECT_EQ(window.wait(), 0);
  EXPECT_EQ(window.err(), "");
  const std::string out = window.out();
  EXPECT_FALSE(contains(out, "\"ok\"")) << "the daemon's reply line reached the window";
  EXPECT_LT(out.find("ready-line"), out.find("typed-keys"));
  // The window let go of control as its stream ended; the session runs on.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (status("piped").value("attached", false) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const json::Value after = status("piped");
  EXPECT_EQ(after.value("status", ""), "running");
  EXPECT_FALSE(after.value("attached", false));
}

TEST_F(AttachRealDaemonTest, TheProgramsEndEndsTheWindowQuietly) {
  start("ending", "stty -echo; echo ready-line; read -r line; echo bye-$line", "ready-line");
  AttachRun window(appWindow("ending"), env);
  ASSERT_TRUE(window.shows("ready-line"));
  window.type("now\r");
  EXPECT_EQ(window.wait(), 0);
  EXPECT_TRUE(contains(window.out(), "bye-now"));
  EXPECT_EQ(window.err(), "");
}

// A window whose stream ended asks for the session's status while the
// daemon's own waiter may be noting the host's end at the same moment: a
// host known to be gone must never be answered as "running", or the window
// reports a lost control for a session that ended.
TEST_F(AttachRealDaemonTest, AStatusCheckRacingTheHostsEndNeverAnswersRunning) {
  for (int round = 0; round < 5; ++round) {
    const std::string id = "racing-" + std::to_string(round);
    const json::Value session = start(id, "echo ready-line; exec sleep 300", "ready-line");
    auto host = platform::openPidfd(session["pid"].get<pid_t>());
    ASSERT_TRUE(host) << host.error().message();
    ASSERT_TRUE(platform::signalPidfd(host->get(), SIGKILL));
    pollfd gone{host->get(), POLLIN, 0};
    ASSERT_EQ(::poll(&gone, 1, 5000), 1);

    std::vector<std::future<std::string>> checks;
    for (int i = 0; i < 8; ++i) {
      checks.push_back(std::async(std::launch::async, [&] { return status(id).value("status", ""); }));
    }
    for (auto& check : checks) EXPECT_NE(check.get(), "running") << id;
  }
}

TEST_F(AttachRealDaemonTest, ALaterWindowTakesControlAndTheEarlierOneIsTold) {
  start("shared", "stty -echo; echo ready-line; exec cat", "ready-line");
  AttachRun first(appWindow("shared"), env);
  ASSERT_TRUE(first.shows("ready-line"));
  first.type("from-first\r");
  ASSERT_TRUE(first.shows("from-first"));

  AttachRun second(appWindow("shared", "terminal"), env);
  ASSERT_TRUE(second.shows("ready-line"));
  // The daemon ends the earlier stream within its watcher's period; the
  // window then asks two questions of at most 1 s each.
  EXPECT_EQ(first.wait(3s), 1);
  EXPECT_EQ(first.err(), "会话已在其他窗口打开\n");

  second.type("from-second\r");
  EXPECT_TRUE(second.shows("from-second"));
  EXPECT_EQ(status("shared").value("attachmentKind", ""), "terminal");
  second.closeStdin();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.err(), "");
}

TEST_F(AttachRealDaemonTest, ConsoleWindowPassesCtrlCAndPutsTheTerminalBackWhenTheSessionStops) {
  // The session's terminal neither turns 0x03 into a signal nor echoes it:
  // "^C" can only come from `cat -v`.
  const json::Value session = start("console", "stty -isig -echo; echo ready-line; exec cat -v", "ready-line");
  Terminal terminal({"attach", "--daemon-endpoint", endpoint, "console"}, env, 40, 120);
  ASSERT_TRUE(terminal.shows("ready-line"));
  const termios raw = terminal.modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

  terminal.type("x\x03y\r");
  EXPECT_TRUE(terminal.shows("x^Cy"));
  EXPECT_TRUE(terminal.running());
  // The console's size reached the host through the daemon.
  const auto hostSizeIs = [&](int cols, int rows) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (true) {
      const json::Value snapshot = hostSnapshot(session);
      if (snapshot.value("cols", 0) == cols && snapshot.value("rows", 0) == rows) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  };
  EXPECT_TRUE(hostSizeIs(120, 40));

  auto stopped = ask("session_stop", "console");
  ASSERT_FALSE(stopped.error) << stopped.error->message();
  EXPECT_EQ(terminal.wait(3s), 0);
  EXPECT_FALSE(contains(terminal.screen(), "会话")) << terminal.screen();
  const termios now = terminal.modes();
  const termios& before = terminal.before();
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
}

}  // namespace
}  // namespace orvane::testing
