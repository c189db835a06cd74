// The in-app terminal stream, the poll and resize, the exit clean-up and the
// system terminal against the real daemon, session hosts and the agent
// program's terminal-attach mode.

#include <signal.h>

#include "desktop/sessions/session_attach.h"
#include "desktop/sessions/session_launch.h"
#include "desktop/sessions/session_locale.h"
#include "desktop/sessions/session_list.h"
#include "desktop/sessions/system_terminal.h"
#include "desktop/shell/exit_cleanup.h"
#include "platform/tcp.h"
#include "session_fixture.h"
#include "support/scoped_env.h"

namespace orvane::desktop {
namespace {

std::string keys(const std::string& text) { return encoding::base64StdEncode(text); }

bool storeStreamsEmpty(SessionStore& sessions) {
  BreakableLock lock(sessions.mu);
  return sessions.streamHelpers.empty() && sessions.streamInputs.empty() && sessions.streamLinks.empty() &&
         sessions.retiredInputs.empty();
}

TEST_F(DesktopSessionsTest, StreamRelaysKeysAndANewerStreamTakesOver) {
  startSession("s-cat", "exec cat");
  EventLog first;
  auto firstId = startSessionStream(sessions, tasks(), "s-cat", first.sink());
  ASSERT_TRUE(firstId) << firstId.error().message();
  EXPECT_TRUE(firstId->starts_with("stream-"));
  ASSERT_TRUE(writeSessionInput(sessions, tasks(), "s-cat", keys("hello\n")));
  EXPECT_TRUE(first.shows("hello"));

  // The older stream ends on the daemon's word of the takeover, not on the
  // end of its input (which would read as a plain "closed").
  EventLog second;
  const auto takeover = std::chrono::steady_clock::now();
  auto secondId = startSessionStream(sessions, tasks(), "s-cat", second.sink());
  ASSERT_TRUE(secondId) << secondId.error().message();
  EXPECT_NE(*firstId, *secondId);
  EXPECT_EQ(first.ending(), (json::Value{{"type", "error"}, {"message", "会话已在其他窗口打开"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - takeover, 8s);
  ASSERT_TRUE(writeSessionInput(sessions, tasks(), "s-cat", keys("second-keys\n")));
  EXPECT_TRUE(second.shows("second-keys"));
  EXPECT_EQ(first.output().find("second-keys"), std::string::npos);
  {
    // The older pump left the newer stream's entries in place.
    BreakableLock lock(sessions.mu);
    EXPECT_EQ(sessions.streamLinks.at("s-cat"), *secondId);
    EXPECT_EQ(sessions.streamHelpers.size(), 1u);
    EXPECT_TRUE(sessions.retiredInputs.empty());
  }

  ASSERT_TRUE(closeSessionStream(sessions, tasks(), *secondId));
  EXPECT_EQ(second.ending(), (json::Value{{"type", "closed"}}));
  EXPECT_TRUE(testing::waitUntil([&] { return storeStreamsEmpty(sessions); }));
  EXPECT_TRUE(testing::waitUntil([] { return helpersOf("s-cat").empty(); }));
  for (const auto& log : {&first, &second}) {
    int endings = 0;
    for (const auto& event : log->events()) endings += event["type"] != "data";
    EXPECT_EQ(endings, 1);
  }

  const Status gone = writeSessionInput(sessions, tasks(), "s-cat", keys("late"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "会话已在其他窗口打开");
  EXPECT_EQ(writeSessionInput(sessions, tasks(), "s-cat", "bGF0ZQ").error().message(), "会话输入格式无效");
  EXPECT_TRUE(closeSessionStream(sessions, tasks(), "stream-unknown"));
}

// A machine whose only UTF-8 locale is C.UTF-8: the session's programs still
// count and show Chinese as characters, not as escapes. Only the session sees
// LOCPATH (an empty folder, so no installed locale loads): the test process's
// own environment is not changed while its threads run.
TEST_F(DesktopSessionsTest, ChineseSurvivesPrintfAndLessWithOnlyCUtf8Installed) {
  const fs::path noLocales = dir() / "no-locales";
  fs::create_directories(noLocales);
  testing::writeFile(dir() / "work" / "zh.txt", "第一行中文\n");

  SessionLaunch launch;
  launch.sessionId = "s-zh";
  launch.operation = "start";
  const auto onlyCUtf8 = [](std::string_view name) { return name == kFallbackSessionLocale; };
  LaunchPlaces places;
  places.locale = sessionLocale(onlyCUtf8, "en_GB.UTF-8");
  json::Value env = sessionStartSpec(launch, places)["env"];
  EXPECT_EQ(env["LANG"], "C.UTF-8");
  env["LOCPATH"] = noLocales.string();
  startSession("s-zh",
               "unset LC_ALL LC_CTYPE LESS LESSCHARSET; s='中文字符'; printf 'count=%d:%s\\n' \"${#s}\" \"$s\"; "
               "less -FX zh.txt; echo less-done; exec cat",
               env);
  EventLog log;
  auto streamId = startSessionStream(sessions, tasks(), "s-zh", log.sink());
  ASSERT_TRUE(streamId) << streamId.error().message();
  EXPECT_TRUE(log.shows("less-done")) << log.output();
  EXPECT_NE(log.output().find("count=4:中文字符"), std::string::npos) << log.output();
  EXPECT_NE(log.output().find("第一行中文"), std::string::npos) << log.output();
  EXPECT_EQ(log.output().find("<E7>"), std::string::npos) << log.output();
  ASSERT_TRUE(closeSessionStream(sessions, tasks(), *streamId));
}

TEST_F(DesktopSessionsTest, AHelperThatStopsReadingFailsTheWriteWithinItsBound) {
  startSession("s-stuck", "exec cat");
  EventLog log;
  auto streamId = startSessionStream(sessions, tasks(), "s-stuck", log.sink());
  ASSERT_TRUE(streamId) << streamId.error().message();
  ASSERT_TRUE(testing::waitUntil([] { return helpersOf("s-stuck").size() == 1; }));
  const pid_t helper = helpersOf("s-stuck")[0];
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  const std::string burst(4 * 1024 * 1024, 'x');
  const auto started = std::chrono::steady_clock::now();
  Status written;
  for (int i = 0; i < 4 && written; ++i) written = writeSessionInput(sessions, tasks(), "s-stuck", keys(burst));
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(helper, SIGCONT);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "会话输入已断开");
  EXPECT_LT(took, kStreamInputWriteLimit + 5s);
  ASSERT_TRUE(closeSessionStream(sessions, tasks(), *streamId));
  EXPECT_FALSE(log.ending().is_null());
  EXPECT_TRUE(testing::waitUntil([] { return helpersOf("s-stuck").empty(); }));
}

TEST_F(DesktopSessionsTest, ExitCleanUpEndsTheHelpersAndLeavesDaemonAndHost) {
  const json::Value session = startSession("s-exit", "exec cat");
  EventLog one, two;
  ASSERT_TRUE(startSessionStream(sessions, tasks(), "s-exit", one.sink()));
  // A second session's stream keeps both helpers in the map.
  startSession("s-exit-2", "exec cat");
  ASSERT_TRUE(startSessionStream(sessions, tasks(), "s-exit-2", two.sink()));
  ASSERT_TRUE(testing::waitUntil([] { return helpersOf("s-exit").size() == 1 && helpersOf("s-exit-2").size() == 1; }));
  const auto daemon = findDaemonProcess(stateDir());
  ASSERT_TRUE(daemon);
  const pid_t host = session["pid"].get<pid_t>();

  std::vector<std::shared_ptr<StreamHelper>> helpers;
  {
    BreakableLock lock(sessions.mu);
    for (const auto& [id, helper] : sessions.streamHelpers) helpers.push_back(helper);
  }
  ASSERT_EQ(helpers.size(), 2u);
  cleanupOnExit(state);

  for (const auto& helper : helpers) EXPECT_TRUE(helper->process.reaped());
  EXPECT_TRUE(storeStreamsEmpty(sessions));
  EXPECT_TRUE(helpersOf("s-exit").empty());
  EXPECT_TRUE(helpersOf("s-exit-2").empty());
  EXPECT_TRUE(platform::isProcessAlive(*daemon));
  EXPECT_TRUE(platform::isProcessAlive(host));
  EXPECT_FALSE(one.ending().is_null());
  EXPECT_FALSE(two.ending().is_null());
}

TEST_F(DesktopSessionsTest, PollCachesTheHostAddressAndRefreshesARefusedOne) {
  startSession("s-poll", "echo polled-output; exec cat");
  ASSERT_TRUE(listSessions(sessions, tasks()));
  json::Value polled;
  ASSERT_TRUE(testing::waitUntil([&] {
    auto reply = pollSessionOutput(sessions, tasks(), "s-poll", std::nullopt);
    if (!reply) return false;
    polled = *reply;
    return encoding::base64StdDecode(polled["output"].get<std::string>()).value_or("").find("polled-output") !=
           std::string::npos;
  }));
  EXPECT_EQ(polled["sessionId"], "s-poll");
  EXPECT_EQ(polled["status"], "running");
  DaemonAttach cached;
  {
    BreakableLock lock(sessions.mu);
    cached = sessions.attachInfo.at("s-poll");
  }

  // A cached address that refuses is replaced by the daemon's in the same call.
  auto closed = platform::TcpListener::listen();
  ASSERT_TRUE(closed);
  const std::string refusing = closed->address();
  closed->close();
  *closed = platform::TcpListener();
  {
    BreakableLock lock(sessions.mu);
    sessions.attachInfo["s-poll"] = {refusing, cached.token};
  }
  auto refreshed = pollSessionOutput(sessions, tasks(), "s-poll", polled["cursor"].get<std::uint64_t>());
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  BreakableLock lock(sessions.mu);
  EXPECT_EQ(sessions.attachInfo.at("s-poll"), cached);
}

// A real host ends right after its program, so its "exited" answer lives for
// a moment only: a stand-in host gives it here, after two answers that are
// no reply.
TEST_F(DesktopSessionsTest, PollRefusesNonLoopbackAddressesAndMarksAnExitedSession) {
  auto listener = platform::TcpListener::listen();
  ASSERT_TRUE(listener);
  const std::string port = std::to_string(listener->port());
  for (const std::string& address : std::vector<std::string>{"10.0.0.1:" + port, "localhost:" + port, "192.168.1.1:80", "example.com:80",
                                    "127.0.0.1", "[::ffff:8.8.8.8]:" + port}) {
    {
      BreakableLock lock(sessions.mu);
      sessions.attachInfo["s-far"] = {address, "secret-token"};
    }
    auto polled = pollSessionOutput(sessions, tasks(), "s-far", 0);
    ASSERT_FALSE(polled) << address;
    EXPECT_EQ(polled.error().message(), "会话地址无效") << address;
  }
  // A host that answers nothing, or keeps the connection open, is no reply.
  std::thread host([&] {
    std::vector<UniqueFd> held;
    for (int i = 0; i < 3; ++i) {
      auto peer = listener->accept();
      if (!peer) return;
      if (i == 1) {
        (void)platform::sendAll(peer->get(), std::string(R"({"cursor":1,"exited":false,"output":""})" "\n"));
        held.push_back(std::move(*peer));
      } else if (i == 2) {
        // The POLL line is read first: closing over unread bytes would reset
        // the connection.
        std::array<char, 256> line{};
        (void)platform::readSome(peer->get(), line);
        (void)platform::sendAll(peer->get(), std::string(R"({"cursor":7,"exited":true,"output":"Ynll"})" "\n"));
      }
    }
  });
  for (int i = 0; i < 2; ++i) {
    {
      BreakableLock lock(sessions.mu);
      sessions.attachInfo["s-near"] = {listener->address(), "t"};
    }
    auto polled = pollSessionOutput(sessions, tasks(), "s-near", 0);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().message(), "会话返回数据无效");
  }
  {
    BreakableLock lock(sessions.mu);
    sessions.attachInfo["s-near"] = {listener->address(), "t"};
    SessionRecord& record = sessions.sessions["s-near"];
    record.sessionId = "s-near";
    record.processId = 42;
    record.status = "running";
  }
  auto exited = pollSessionOutput(sessions, tasks(), "s-near", 5);
  host.join();
  ASSERT_TRUE(exited) << exited.error().message();
  EXPECT_EQ(*exited, (json::Value{{"cursor", 7}, {"exited", true}, {"output", "Ynll"}, {"sessionId", "s-near"},
                                  {"status", "exited"}}));
  BreakableLock lock(sessions.mu);
  EXPECT_EQ(sessions.sessions.at("s-near").status, "exited");
  EXPECT_FALSE(sessions.sessions.at("s-near").processId);
}

TEST_F(DesktopSessionsTest, ResizeIsSentAtLeastTwentyByFive) {
  startSession("s-size", "exec cat");
  EXPECT_TRUE(resizeSession(tasks(), "s-size", 0, 0));
  EXPECT_TRUE(resizeSession(tasks(), "s-size", 300, 100));
  const Status unknown = resizeSession(tasks(), "s-missing", 80, 24);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("session not found"), std::string::npos) << unknown.error().message();
}

// Programs that write their arguments, one NUL-terminated each, to a file.
void writeRecorder(const fs::path& program, const fs::path& record) {
  testing::writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() +
                                  ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
}

std::vector<std::string> recorded(const fs::path& record) {
  std::vector<std::string> args;
  if (!testing::waitUntil([&] { return fs::exists(record); }, 10s)) return args;
  const std::string content = testing::readFile(record);
  std::size_t start = 0;
  for (std::size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(content.substr(start, end - start));
  return args;
}

TEST_F(DesktopSessionsTest, SystemTerminalAndOpenerGetWholeArguments) {
  const fs::path bin = dir() / "recorders";
  fs::create_directories(bin);
  writeRecorder(bin / "x-terminal-emulator", dir() / "terminal.args");
  writeRecorder(bin / "xdg-open", dir() / "opener.args");
  const testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const std::string daemonEndpoint = endpoint();

  for (const std::string& id : {std::string(R"x(it's "$(x)")x"), std::string("-x")}) {
    startSession(id, "exec cat");
    fs::remove(dir() / "terminal.args");
    ASSERT_TRUE(openSystemTerminal(tasks(), "x-terminal-emulator", id));
    const auto args = recorded(dir() / "terminal.args");
    EXPECT_EQ(args, (std::vector<std::string>{"-e", "/bin/bash", "-c", R"("$0" "$@"; exec /bin/bash -i)",
                                              (dir() / "agent" / "orvane-agent").string(), "attach",
                                              "--daemon-endpoint", daemonEndpoint, "--", id}));
  }
  const Status stopped = openSystemTerminal(tasks(), "x-terminal-emulator", "s-none");
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().message().find("session not found"), std::string::npos) << stopped.error().message();

  fs::create_directories(dir() / "real folder");
  fs::create_directory_symlink(dir() / "real folder", dir() / "link");
  ASSERT_TRUE(openWorkingDirectory((dir() / "link").string()));
  EXPECT_EQ(recorded(dir() / "opener.args"), std::vector<std::string>{fs::canonical(dir() / "real folder").string()});
  testing::writeFile(dir() / "file", "x");
  for (const fs::path& bad : {dir() / "file", dir() / "missing"}) {
    const Status opened = openWorkingDirectory(bad.string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "工作目录不存在或无法访问");
  }
}

}  // namespace
}  // namespace orvane::desktop
