// The console side of the attach modes with the test as the terminal: the
// agent program runs in a pseudo terminal whose master end this test holds,
// so it can type keys, resize the window and read the terminal's modes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include "support/attach_test_support.h"
#include "platform/console_terminal.h"
#include "platform/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;


void expectModesRestored(const Terminal& terminal) {
  const termios now = terminal.modes();
  const termios& before = terminal.before();
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
}

std::vector<std::pair<int, int>> sizesSent(FakeAttachDaemon& daemon) {
  std::vector<std::pair<int, int>> sizes;
  for (const auto& r : daemon.requestsOf("session_resize")) sizes.emplace_back(r.value("cols", 0), r.value("rows", 0));
  return sizes;
}

class AttachConsoleTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string endpoint = (tmp.path() / "daemon.sock").string();
};

TEST_F(AttachConsoleTest, RawInputCtrlCAsByteAndOneResizePerLastingChange) {
  FakeAttachDaemon daemon(endpoint, {.status = R"({"ok":true,"session":{"status":"exited"}})"});
  Terminal terminal({"attach", "--daemon-endpoint", endpoint, "s1"}, env, 40, 120);
  ASSERT_TRUE(daemon.waitUntil([&] { return !daemon.requestsOf("session_stream").empty(); }));
  ASSERT_TRUE(terminal.shows("BOOT"));

  // The size goes out before the stream opens.
  std::vector<std::string> actions;
  for (const auto& r : daemon.requests()) actions.push_back(r.value("action", ""));
  EXPECT_EQ(actions, (std::vector<std::string>{"session_attach_info", "session_resize", "session_stream"}));
  EXPECT_EQ(sizesSent(daemon), (std::vector<std::pair<int, int>>{{120, 40}}));

  const termios raw = terminal.modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

  terminal.type("a\x03\r");
  ASSERT_TRUE(daemon.waitUntil([&] { return daemon.streamInput() == "a\x03\r"; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(terminal.running());

  terminal.resize(30, 100);
  ASSERT_TRUE(daemon.waitUntil([&] { return sizesSent(daemon).size() == 2; }, 3s));
  std::this_thread::sleep_for(1500ms);  // more than one check of the watcher
  EXPECT_EQ(sizesSent(daemon), (std::vector<std::pair<int, int>>{{120, 40}, {100, 30}}));

  daemon.endStreams();  // the session's program ended
  EXPECT_EQ(terminal.wait(), 0);
  expectModesRestored(terminal);
}

TEST_F(AttachConsoleTest, ModesComeBackOnEveryEnd) {
  const struct {
    std::string name;
    int signal;  // 0: the daemon ends the stream
    int exitCode;
    std::string message;
  } cases[] = {
      {"control taken by another window", 0, 1, "会话已在其他窗口打开\r\n"},
      {"terminate", SIGTERM, 0, ""},
      {"window closed", SIGHUP, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAttachDaemon daemon(endpoint, {.heartbeat = R"({"ok":false,"error":"会话已在其他窗口打开"})"});
    Terminal terminal({"attach", "--daemon-endpoint", endpoint, "s1"}, env, 40, 120);
    ASSERT_TRUE(terminal.shows("BOOT"));
    if (c.signal != 0) {
      terminal.signal(c.signal);
    } else {
      daemon.endStreams();
    }
    EXPECT_EQ(terminal.wait(), c.exitCode);
    // The message comes after the modes are back: its line end is translated.
    if (!c.message.empty()) {
      EXPECT_TRUE(terminal.shows(c.message));
    }
    expectModesRestored(terminal);
  }
}

TEST_F(AttachConsoleTest, DirectAttachSendsSizesAndCtrlCToTheHost) {
  // The marker says the terminal no longer turns Ctrl+C into a signal: typed
  // earlier, it would end the shell instead of reaching cat as a byte.
  SessionHost host("stty -isig; echo ISIG-OFF; exec cat -v");
  auto withToken = env;
  withToken["ORVANE_ATTACH_TOKEN"] = host.token();
  Terminal terminal({"terminal-attach", "--endpoint", host.address()}, withToken, 30, 100);
  const auto hostSize = [&] {
    const json::Value snapshot = host.snapshot();
    return std::pair{snapshot.value("cols", 0), snapshot.value("rows", 0)};
  };
  const auto sizeBecomes = [&](std::pair<int, int> size) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (hostSize() != size && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return hostSize() == size;
  };
  EXPECT_TRUE(sizeBecomes({100, 30}));
  ASSERT_TRUE(terminal.shows("ISIG-OFF"));

  terminal.type("x\x03y\r");
  EXPECT_TRUE(terminal.shows("x^Cy"));
  EXPECT_TRUE(terminal.running());

  terminal.resize(20, 90);
  EXPECT_TRUE(sizeBecomes({90, 20}));

  host.kill();
  EXPECT_EQ(terminal.wait(), 0);
  expectModesRestored(terminal);
}

// What the watcher sees at each check decides what it sends: a change undone
// between two checks is never seen, a check without a size changes nothing.
TEST(TerminalSizeWatcherTest, ReportsOncePerLastingChange) {
  using Size = platform::TerminalSize;
  const std::vector<std::optional<Size>> seen = {Size{120, 40}, Size{120, 40}, std::nullopt, Size{100, 30},
                                                 Size{100, 30}, std::nullopt,  Size{100, 30}, Size{90, 20}};
  std::mutex mu;
  std::condition_variable changed;
  std::size_t checks = 0;
  std::vector<std::pair<int, int>> reports;
  const auto caller = std::this_thread::get_id();
  bool firstOnCaller = false;
  auto watcher = platform::watchTerminalSize(
      [&](std::uint16_t cols, std::uint16_t rows) {
        const std::lock_guard lock(mu);
        if (reports.empty()) firstOnCaller = std::this_thread::get_id() == caller;
        reports.emplace_back(cols, rows);
      },
      [&]() -> std::optional<Size> {
        const std::lock_guard lock(mu);
        const std::size_t at = checks++;
        changed.notify_all();
        return seen[std::min(at, seen.size() - 1)];
      },
      5ms);
  {
    std::unique_lock lock(mu);
    EXPECT_EQ(reports.size(), 1u);  // before the watcher returned
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return checks > seen.size() + 3; }));
  }
  watcher->stop();
  EXPECT_TRUE(firstOnCaller);
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{120, 40}, {100, 30}, {90, 20}}));
}

}  // namespace
}  // namespace orvane::testing
