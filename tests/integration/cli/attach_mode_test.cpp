// The `attach` mode through a stand-in daemon: what it asks, what ends it
// and with which message. Its console side is in attach_console_test.

#include <gtest/gtest.h>
#include <signal.h>

#include "agent/cli/console_attach.h"
#include "support/attach_test_support.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AttachModeTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string endpoint = (tmp.path() / "daemon.sock").string();
};

TEST_F(AttachModeTest, NeedsExactlyOneSessionId) {
  const std::string usage = "usage: orvane-agent attach [--daemon-endpoint <socket-or-pipe>] <session-id>\n";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{}, 1, usage},
      {{"s1", "s2"}, 1, usage},
      {{" \t"}, 1, usage},
      {{"--daemon-endpoint"}, 2, "flag needs an argument: -daemon-endpoint\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ORVANE_AGENT_BIN, "attach"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult run = runProgram(argv, "", env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(AttachModeTest, SessionWithoutTerminalIsRefusedBeforeAnyResize) {
  const struct {
    std::string attachInfo;
    std::string err;
  } cases[] = {
      {R"j({"ok":false,"error":"session is not running (status: stopped)"})j",
       "连接会话：session is not running (status: stopped)\n"},
      {R"({"ok":true,"session":{"status":"running"}})", "连接会话：后台会话没有可用的终端地址\n"},
      {R"({"ok":true,"session":{"status":"running"},"attach":{"endpoint":"127.0.0.1:9","token":" "}})",
       "连接会话：后台会话没有可用的终端地址\n"},
      {R"({"ok":true,"session":{"status":"exited"},"attach":{"endpoint":"127.0.0.1:9","token":"t"}})",
       "连接会话：后台会话没有可用的终端地址\n"},
      {R"({"ok":true,"error":"host gone","session":{"status":"running"}})", "连接会话：host gone\n"},
  };
  for (const auto& c : cases) {
    FakeAttachDaemon daemon(endpoint, {.attachInfo = c.attachInfo});
    const RunResult run = runProgram({ORVANE_AGENT_BIN, "attach", "--daemon-endpoint", endpoint, "s1"}, "", env);
    EXPECT_EQ(run.exitCode, 1) << c.attachInfo;
    EXPECT_EQ(run.err, c.err);
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u) << c.attachInfo;
    EXPECT_EQ(json::marshal(requests[0]), R"({"version":17,"action":"session_attach_info","sessionId":"s1"})");
  }

  const RunResult unreachable =
      runProgram({ORVANE_AGENT_BIN, "attach", "--daemon-endpoint", endpoint, "s1"}, "", env);
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_EQ(unreachable.err, "连接会话：open " + endpoint + ": no such file or directory\n");
}

TEST_F(AttachModeTest, DefaultEndpointIsTheFixedPipeWhateverEndpointJsonSays) {
  const fs::path folder = fs::path(env["LOCALAPPDATA"]) / "Orvane" / "task-daemon";
  fs::create_directories(folder);
  const fs::path pipes = fs::path(env["XDG_RUNTIME_DIR"]) / "orvane";
  FakeAttachDaemon fixed((pipes / "Orvane.sock").string(), {.attachInfo = R"({"ok":false,"error":"fixed"})"});
  FakeAttachDaemon other((pipes / "Other.sock").string(), {.attachInfo = R"({"ok":false,"error":"other"})"});

  for (const std::string content : {R"({"endpoint":"\\\\.\\pipe\\Other"})", R"({"endpoint":"\\\\.\\pipe\\Orvane"})",
                                    "not json", R"({"endpoint":7})"}) {
    writeFile(folder / "endpoint.json", content);
    const RunResult run = runProgram({ORVANE_AGENT_BIN, "attach", "s1"}, "", env);
    EXPECT_EQ(run.err, "连接会话：fixed\n") << content;
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(AttachModeTest, StreamsAsTerminalAndTellsWhyTheStreamEnded) {
  constexpr auto running = R"({"ok":true,"session":{"status":"running"}})";
  const struct {
    std::string name;
    FakeAttachDaemon::Script script;
    int exitCode;
    std::string err;
  } cases[] = {
      {"session ended", {.status = R"({"ok":true,"session":{"status":"exited"}})"}, 0, ""},
      {"control taken", {.status = running, .heartbeat = R"({"ok":false,"error":"会话已在其他窗口打开"})"}, 1,
       "会话已在其他窗口打开\n"},
      {"lease expired elsewhere", {.status = running, .heartbeat = R"({"ok":false,"error":"已在另一个窗口控制"})"},
       1, "会话已在其他窗口打开\n"},
      {"heartbeat held", {.status = running}, 1, "会话连接已断开\n"},
      {"session unknown",
       {.status = R"({"ok":false,"error":"session not found"})",
        .heartbeat = R"({"ok":false,"error":"session not found"})"},
       1, "会话连接已断开\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAttachDaemon daemon(endpoint, c.script);
    AttachRun run({"attach", "--daemon-endpoint", endpoint, "s1"}, env);
    ASSERT_TRUE(run.shows("BOOT"));
    EXPECT_EQ(run.out(), "BOOT");  // the reply line stays with the client
    run.type("ls\r");
    ASSERT_TRUE(daemon.waitUntil([&] { return daemon.streamInput() == "ls\r"; }));
    daemon.endStreams();
    EXPECT_EQ(run.wait(), c.exitCode);
    EXPECT_EQ(run.err(), c.err);

    const auto streams = daemon.requestsOf("session_stream");
    ASSERT_EQ(streams.size(), 1u);
    const std::string id = streams[0].value("taskId", "");
    EXPECT_TRUE(id.starts_with("terminal-" + std::to_string(run.pid()) + "-")) << id;
    EXPECT_EQ(streams[0].value("attachmentKind", ""), "terminal");
    EXPECT_EQ(streams[0].value("sessionId", ""), "s1");
    EXPECT_FALSE(streams[0].contains("attachmentId"));
    EXPECT_TRUE(daemon.requestsOf("session_resize").empty());  // no console, no size
    for (const auto& heartbeat : daemon.requestsOf("session_control_heartbeat")) {
      EXPECT_EQ(heartbeat.value("attachmentId", ""), id);
    }
  }
}

TEST_F(AttachModeTest, RefusedStreamIsReportedWithItsCause) {
  FakeAttachDaemon daemon(endpoint, {.stream = R"({"ok":false,"error":"session host is unavailable"})"});
  const RunResult run = runProgram({ORVANE_AGENT_BIN, "attach", "--daemon-endpoint", endpoint, "s1"}, "", env);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "会话连接已断开：session host is unavailable\n");
}

TEST_F(AttachModeTest, SignalEndsTheAttachQuietly) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    FakeAttachDaemon daemon(endpoint, {});
    AttachRun run({"attach", "--daemon-endpoint", endpoint, "s1"}, env);
    ASSERT_TRUE(run.shows("BOOT"));
    run.signal(sig);
    EXPECT_EQ(run.wait(), 0) << sig;
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(daemon.requestsOf("session_status").empty());
  }
}

TEST(AttachmentIdentifierTest, KindPidAndUnixNanoseconds) {
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  const std::string id = cli::attachmentIdentifier("app");
  const auto after = std::chrono::system_clock::now().time_since_epoch();
  const std::string prefix = "app-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(id.starts_with(prefix)) << id;
  const long long ns = std::stoll(id.substr(prefix.size()));
  EXPECT_GE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
  EXPECT_LE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
}

}  // namespace
}  // namespace orvane::testing
