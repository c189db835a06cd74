// The `terminal-attach` mode on pipes, as the desktop's in-app terminal runs
// it: through a stand-in daemon, and directly against a real session host.

#include <gtest/gtest.h>

#include "support/attach_test_support.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class TerminalAttachModeTest : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {ORVANE_AGENT_BIN, "terminal-attach"});
    return runProgram(args, input, env);
  }

  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string endpoint = (tmp.path() / "daemon.sock").string();
};

TEST_F(TerminalAttachModeTest, IncompleteTargetsAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--session-id", "s1"}, "daemon endpoint and session ID are both required\n"},
      {{"--daemon-endpoint", "x", "--session-id", " "}, "daemon endpoint and session ID are both required\n"},
      {{}, "terminal attach endpoint and token are required\n"},
      {{"--endpoint", "127.0.0.1:9"}, "terminal attach endpoint and token are required\n"},
      {{"--token", "t"}, "terminal attach endpoint and token are required\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(TerminalAttachModeTest, AppKindOnPipesRelaysUntilInputEnds) {
  FakeAttachDaemon daemon(endpoint, {.bootstrap = "BOOT\r\n"});
  AttachRun attach({"terminal-attach", "--attachment-kind", "app", "--daemon-endpoint", endpoint, "--session-id", "s1"},
                   env);
  ASSERT_TRUE(attach.shows("BOOT\r\n"));
  daemon.sendOnStreams("LIVE");
  ASSERT_TRUE(attach.shows("LIVE"));
  attach.type("keys\x03");
  ASSERT_TRUE(daemon.waitUntil([&] { return daemon.streamInput() == "keys\x03"; }));
  attach.closeStdin();
  EXPECT_EQ(attach.wait(), 0);
  EXPECT_EQ(attach.out(), "BOOT\r\nLIVE");
  EXPECT_EQ(attach.err(), "");

  const auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);  // no size without a console, no checks after a closed input
  EXPECT_EQ(requests[0].value("action", ""), "session_attach_info");
  EXPECT_EQ(requests[1].value("action", ""), "session_stream");
  EXPECT_EQ(requests[1].value("attachmentKind", ""), "app");
  EXPECT_TRUE(requests[1].value("taskId", "").starts_with("app-" + std::to_string(attach.pid()) + "-"));
}

TEST_F(TerminalAttachModeTest, OtherKindsAreSentAsTerminal) {
  for (const std::string kind : {"bogus", " app ", "App", ""}) {
    FakeAttachDaemon daemon(endpoint, {});
    const RunResult result =
        run({"--attachment-kind", kind, "--daemon-endpoint", endpoint, "--session-id", "s1"});  // input ends at once
    EXPECT_EQ(result.exitCode, 0) << kind << result.err;
    const auto streams = daemon.requestsOf("session_stream");
    ASSERT_EQ(streams.size(), 1u) << kind;
    EXPECT_EQ(streams[0].value("attachmentKind", ""), "terminal") << kind;
    EXPECT_TRUE(streams[0].value("taskId", "").starts_with("terminal-")) << kind;
  }
}

TEST_F(TerminalAttachModeTest, WindowThatLostControlIsTold) {
  FakeAttachDaemon daemon(endpoint, {.heartbeat = R"({"ok":false,"error":"会话已在其他窗口打开"})"});
  AttachRun attach({"terminal-attach", "--attachment-kind", "app", "--daemon-endpoint", endpoint, "--session-id", "s1"},
                   env);
  ASSERT_TRUE(attach.shows("BOOT"));
  daemon.endStreams();
  EXPECT_EQ(attach.wait(), 1);
  EXPECT_EQ(attach.err(), "会话已在其他窗口打开\n");
}

TEST_F(TerminalAttachModeTest, DirectAttachShowsTheScreenAndTypesIntoTheProgram) {
  SessionHost host("echo ready; while IFS= read -r line; do echo \"got:$line\"; done");
  // The token from the environment keeps it off the command line.
  auto withToken = env;
  withToken["ORVANE_ATTACH_TOKEN"] = host.token();
  // A host name is resolved.
  const std::string byName = "localhost:" + host.address().substr(host.address().rfind(':') + 1);
  for (const auto& [args, environment] :
       {std::pair{std::vector<std::string>{"--endpoint", host.address(), "--token", host.token()}, env},
        std::pair{std::vector<std::string>{"--endpoint", host.address()}, withToken},
        std::pair{std::vector<std::string>{"--endpoint", byName, "--token", host.token()}, env}}) {
    std::vector<std::string> argv = {"terminal-attach", "--attachment-kind", "app"};
    argv.insert(argv.end(), args.begin(), args.end());
    AttachRun attach(argv, environment);
    ASSERT_TRUE(attach.shows("ready"));  // the repaint of the screen
    attach.type("hello\r");
    EXPECT_TRUE(attach.shows("got:hello"));
    attach.closeStdin();
    EXPECT_EQ(attach.wait(), 0);
    EXPECT_EQ(attach.err(), "");
  }
}

TEST_F(TerminalAttachModeTest, DirectAttachEndsQuietlyWhenTheHostCloses) {
  SessionHost host("sleep 30");
  AttachRun wrongToken({"terminal-attach", "--attachment-kind", "app", "--endpoint", host.address(), "--token", "nope"},
                       env);
  EXPECT_EQ(wrongToken.wait(), 0);
  EXPECT_EQ(wrongToken.out(), "");
  EXPECT_EQ(wrongToken.err(), "");

  AttachRun attached({"terminal-attach", "--attachment-kind", "app", "--endpoint", host.address(), "--token",
                      host.token()},
                     env);
  ASSERT_TRUE(attached.shows("\x1b["));
  host.kill();
  EXPECT_EQ(attached.wait(), 0);
  EXPECT_EQ(attached.err(), "");

  const RunResult refused = run({"--attachment-kind", "app", "--endpoint", host.address(), "--token", "t"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "connect terminal session: dial tcp " + host.address() + ": connect: connection refused\n");
}

}  // namespace
}  // namespace orvane::testing
