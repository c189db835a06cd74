// Session control through a real daemon process and real session hosts:
// leases, input and attach information over IPC, and a stop that ends a
// program tree which ignores the interrupt.

#include <gtest/gtest.h>

#include <thread>

#include "support/sessions_daemon_fixture.h"
#include "support/raw_client.h"
#include "common/encoding.h"
#include "common/json.h"
#include "platform/process_info.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using taskdaemon::Request;

class SessionControlDaemonTest : public SessionsDaemonFixture {
 protected:
  void SetUp() override { startDaemon(); }

  using SessionsDaemonFixture::ask;
  taskdaemon::CallResult ask(std::string action, std::string sessionId) {
    Request request;
    request.action = std::move(action);
    request.sessionId = std::move(sessionId);
    return ask(std::move(request));
  }

  json::Value start(const std::string& id, const std::string& script) {
    auto started = startRequest(id, {"bash", "-c", script});
    EXPECT_FALSE(started.error) << started.error->message();
    return started.response.session.value_or(json::Value::object());
  }

  std::string pollFor(const std::string& id, const std::string& needle) { return pollOutput(id, needle).output; }
};

TEST_F(SessionControlDaemonTest, TheControllingWindowsInputReachesTheProgram) {
  const json::Value session = start("typed", "while read -r line; do echo \"got:$line\"; done");
  auto info = ask("session_attach_info", "typed");
  ASSERT_FALSE(info.error) << info.error->message();
  EXPECT_EQ(json::marshal(*info.response.attach),
            json::marshal({{"endpoint", session["endpoint"]}, {"token", session["token"]}}));

  Request write;
  write.action = "session_write";
  write.sessionId = "typed";
  write.taskId = "window-a";
  write.data = encoding::base64StdEncode("hi\r");
  EXPECT_EQ(ask(write).error->message(), "会话当前没有活动窗口，请重新打开");

  Request acquire;
  acquire.action = "session_control_acquire";
  acquire.sessionId = "typed";
  acquire.attachmentId = "window-a";
  acquire.attachmentKind = "terminal";
  auto acquired = ask(acquire);
  ASSERT_FALSE(acquired.error) << acquired.error->message();
  EXPECT_EQ((*acquired.response.session)["attached"], true);
  EXPECT_EQ((*acquired.response.session)["attachmentKind"], "terminal");
  auto written = ask(write);
  ASSERT_FALSE(written.error) << written.error->message();
  EXPECT_NE(pollFor("typed", "got:hi").find("got:hi"), std::string::npos);

  Request heartbeat;
  heartbeat.action = "session_control_heartbeat";
  heartbeat.sessionId = "typed";
  heartbeat.attachmentId = "window-b";
  EXPECT_EQ(ask(heartbeat).error->message(), "会话已在其他窗口打开");

  Request resize;
  resize.action = "session_resize";
  resize.sessionId = "typed";
  resize.cols = 100;
  resize.rows = 30;
  EXPECT_FALSE(ask(resize).error);

  Request rename;
  rename.action = "session_rename";
  rename.sessionId = "typed";
  rename.sessionName = " Renamed ";
  auto renamed = ask(rename);
  ASSERT_FALSE(renamed.error) << renamed.error->message();
  EXPECT_EQ((*renamed.response.session)["name"], "Renamed");
  auto listed = ask("session_list", "");
  ASSERT_EQ(listed.response.sessions.size(), 1u);
  EXPECT_EQ(listed.response.sessions[0]["name"], "Renamed");
  EXPECT_EQ(listed.response.sessions[0]["attached"], true);
  EXPECT_EQ(ask("session_status", "typed").response.session.value()["status"], "running");
  // The host does not outlive the test.
  EXPECT_FALSE(ask("session_stop", "typed").error);
}

TEST_F(SessionControlDaemonTest, StopEndsAProgramTreeThatIgnoresTheInterrupt) {
  const json::Value session =
      start("stubborn", "trap '' INT TERM HUP; sleep 300 & sleep 300 & echo tree-ready; wait; sleep 300");
  ASSERT_NE(pollFor("stubborn", "tree-ready").find("tree-ready"), std::string::npos);
  const auto host = session["pid"].get<pid_t>();
  const std::vector<pid_t> tree = platform::descendants(host);
  ASSERT_GE(tree.size(), 3u);

  auto stopped = ask("session_stop", "stubborn");
  ASSERT_FALSE(stopped.error) << stopped.error->message();
  EXPECT_EQ((*stopped.response.session)["status"], "stopped");
  EXPECT_FALSE(stopped.response.session->contains("pid"));
  EXPECT_FALSE(platform::isProcessAlive(host));
  for (const pid_t pid : tree) EXPECT_FALSE(platform::isProcessAlive(pid)) << pid;

  // Stopping again answers the record; control is refused on it.
  auto again = ask("session_stop", "stubborn");
  ASSERT_FALSE(again.error);
  EXPECT_EQ((*again.response.session)["status"], "stopped");
  EXPECT_EQ(ask("session_attach_info", "stubborn").error->message(), "session is not running (status: stopped)");
}

}  // namespace
}  // namespace orvane::testing
