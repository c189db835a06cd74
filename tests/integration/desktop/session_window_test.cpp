// The session commands of the real window that need the window itself: the
// folder dialog of pick_working_directory, closed with Escape on the
// window's screen, and the default workspace answered to the page; then the
// real agent program's sessions seen from the page: the list's pages, the
// argument refusals, a restart of a saved stopped session, the in-app
// terminal's channel, and closing the window with a stream open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <signal.h>

#include "common/encoding.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "platform/process_info.h"
#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/webdriver.h"
#include "support/desktop_daemons.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_unique<testing::WebDriver>(
        testing::WebDriver::Options{.program = ORVANE_DESKTOP_BIN, .env = dir.childEnvironment(), .screen = {1280, 720}});
    ASSERT_TRUE(driver->ready());
    auto started = driver->startSession();
    ASSERT_TRUE(started) << started.error().message();
  }
  ~SessionWindowTest() override {
    driver.reset();
    stopDaemonsOf(dir);
  }

  json invoke(const std::string& command, const json& args) {
    auto answer = driver->invokeCommand(command, args);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : json();
  }

  // Presses Escape in every visible window on the desktop's screen; how
  // many there were.
  int pressEscape() {
    std::map<std::string, std::string> env = driver->environment();
    env["DISPLAY"] = driver->display();
    const auto found = testing::runProgram({"xdotool", "search", "--onlyvisible", "--name", ".*"}, "", env, 5s);
    std::istringstream windows(found.out);
    int count = 0;
    for (std::string window; std::getline(windows, window);) {
      if (window.empty()) continue;
      ++count;
      testing::runProgram({"xdotool", "key", "--window", window, "Escape"}, "", env, 5s);
    }
    return count;
  }

  testing::TempDir dir;
  std::unique_ptr<testing::WebDriver> driver;
};

TEST_F(SessionWindowTest, CancelledFolderDialogAnswersNullAndWorkspacesAreNew) {
  auto picked = std::async(std::launch::async, [&] {
    return driver->invokeCommand("pick_working_directory", {{"initialDirectory", dir.path().string()}});
  });
  const auto deadline = std::chrono::steady_clock::now() + 25s;
  int mostWindows = 0;
  while (picked.wait_for(300ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
    mostWindows = std::max(mostWindows, pressEscape());
  EXPECT_GE(mostWindows, 2) << "the dialog never showed beside the main window";
  const auto answer = picked.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, json({{"value", nullptr}}));

  const json first = invoke("default_working_directory", json::object());
  const json second = invoke("default_working_directory", json::object());
  ASSERT_TRUE(first["value"].is_string()) << first.dump();
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(first["value"].get<std::string>()));
}

// A desktop with a long saved session list, and a loopback platform whose
// catalog holds an installed agent whose session echoes every line it reads.
class SessionWindowAgentTest : public SessionWindowTest {
 protected:
  static constexpr int kSavedSessions = 101;

  SessionWindowAgentTest() {
    json saved = json::array();
    for (int i = 0; i < kSavedSessions; ++i) {
      const std::string number = std::to_string(i);
      const std::string id = "saved-" + std::string(3 - number.size(), '0') + number;
      saved.push_back({{"sessionId", id},
                       {"sessionName", "Saved " + id},
                       {"agentId", "saved-agent"},
                       {"workingDirectory", dir.path().string()},
                       {"permissionProfile", "default"},
                       {"startedAt", std::to_string(1700000000000 + i)},
                       {"stoppedAt", std::to_string(1700000001000 + i)},
                       {"status", "stopped"}});
    }
    testing::writeFile(dir / "localappdata" / "Orvane" / "sessions.json", saved.dump());
    fs::create_directories(agent.home() / "bin");
    testing::writeFile(agent.home() / "version", "1.0.0\n");
    agent.script("startSession", "echo ready; while read -r line; do echo \"agent got: $line\"; done");
    // A session agent: the page's "start" runs it as a terminal session.
    auto config = agent.runtimeConfig();
    config["capabilities"]["sessionManagement"] = true;
    agent.publishOn(platform, config);
  }

  // Session hosts outlive the desktop and its daemon: whatever the test did
  // not stop ends here.
  ~SessionWindowAgentTest() override {
    driver.reset();
    stopDaemonsOf(dir);
    for (const pid_t host : hosts)
      if (platform::isProcessAlive(host)) ::kill(host, SIGKILL);
  }

  // Starts the agent's session from the page; its record.
  json startSession(const std::string& name) {
    const json reply = invoke("agent_action", {{"request",
                                                {{"agent", agent.agentId()},
                                                 {"action", "start"},
                                                 {"platformApiUrl", platform.baseURL()},
                                                 {"sessionName", name}}}});
    const json record = reply.contains("value") ? reply["value"].value("session", json()) : json();
    EXPECT_TRUE(record.is_object()) << reply.dump();
    if (record.is_object() && record["processId"].is_number()) hosts.push_back(record["processId"].get<pid_t>());
    return record;
  }

  // The record of `sessionId` in the page's session list.
  json listed(const std::string& sessionId) {
    const json list = invoke("session_list", json::object());
    for (const json& record : list.value("value", json::array()))
      if (record["sessionId"] == sessionId) return record;
    return json();
  }

  // Live terminal-attach helpers of `sessionId`.
  static std::vector<pid_t> attachHelpersOf(const std::string& sessionId) {
    std::vector<pid_t> found;
    for (const auto& process : platform::listProcesses()) {
      const auto argv = platform::readProcessArgv(process.pid);
      if (!argv || argv->size() < 2 || (*argv)[1] != "terminal-attach") continue;
      if (std::ranges::find(*argv, sessionId) != argv->end() && platform::isProcessAlive(process.pid))
        found.push_back(process.pid);
    }
    return found;
  }

  testing::FakePlatform platform;
  testing::LifecycleAgent agent{"fake-agent", dir / "install"};
  std::vector<pid_t> hosts;
};

// The argument refusals come from the command layer before the body asks
// the daemon anything; the page size counts 0 as 1 and caps at 100.
TEST_F(SessionWindowAgentTest, PagesAndArgumentRefusalsByTheirData) {
  const struct {
    const char* command;
    json args;
    std::string error;  // "" when the command answers a page
    std::size_t pageLength = 0;
    bool hasMore = false;
  } cases[] = {
      {"session_list_page", {{"cursor", 0}, {"cursorKey", ""}, {"pageSize", 0}, {"query", ""}}, "", 1, true},
      {"session_list_page", {{"cursor", 0}, {"cursorKey", ""}, {"pageSize", 500}, {"query", ""}}, "", 100, true},
      {"session_list_page", {{"cursor", 100}, {"cursorKey", ""}, {"pageSize", 500}, {"query", ""}}, "", 1, false},
      {"session_list_page", {{"cursor", 0}, {"cursorKey", ""}, {"pageSize", 500}, {"query", "saved-05"}}, "", 10, false},
      {"session_resize",
       {{"sessionId", "saved-000"}, {"cols", 70000}, {"rows", 24}},
       "invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16"},
      {"session_resize",
       {{"sessionId", "saved-000"}, {"cols", 80}, {"rows", 1.5}},
       "invalid args `rows` for command `session_resize`: invalid type: floating point `1.5`, expected u16"},
  };
  for (const auto& c : cases) {
    const json answer = invoke(c.command, c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(answer, json({{"error", c.error}})) << c.args.dump();
      continue;
    }
    ASSERT_TRUE(answer.contains("value")) << c.args.dump() << " " << answer.dump();
    const json& page = answer["value"];
    EXPECT_EQ(page["sessions"].size(), c.pageLength) << c.args.dump();
    EXPECT_EQ(page["hasMore"], c.hasMore) << c.args.dump();
  }
}

// A session stopped in one desktop, kept by the daemon across its own
// restart, starts afresh under its id from the next desktop.
TEST_F(SessionWindowAgentTest, SavedStoppedSessionRestartsFresh) {
  const json started = startSession("Kept");
  ASSERT_TRUE(started.is_object());
  const std::string id = started["sessionId"];
  const json stopped = invoke("session_stop", {{"sessionId", id}, {"platformApiUrl", platform.baseURL()}});
  ASSERT_EQ(stopped["value"]["status"], "stopped") << stopped.dump();
  ASSERT_TRUE(driver->endSession());
  stopDaemonsOf(dir);
  ASSERT_TRUE(driver->restartSession());

  EXPECT_EQ(listed(id).value("status", ""), "stopped");
  const json restarted = invoke("session_restart", {{"sessionId", id},
                                                    {"platformApiUrl", platform.baseURL()},
                                                    {"forceFresh", true},
                                                    {"providers", json::array()}});
  ASSERT_TRUE(restarted.contains("value")) << restarted.dump();
  const json& record = restarted["value"];
  EXPECT_EQ(record["sessionId"], id);
  EXPECT_EQ(record["status"], "running");
  EXPECT_EQ(record["sessionName"], "Kept");
  if (record["processId"].is_number()) hosts.push_back(record["processId"].get<pid_t>());
  EXPECT_EQ(listed(id).value("status", ""), "running");
  EXPECT_TRUE(invoke("session_stop", {{"sessionId", id}, {"platformApiUrl", platform.baseURL()}}).contains("value"));
}

// What the page types comes back on its channel; closing the window ends
// the stream's helper while the daemon and the session host run on, and the
// next desktop lists the session as running.
TEST_F(SessionWindowAgentTest, StreamEchoesInputAndClosingTheWindowEndsItsHelper) {
  const json started = startSession("Streamed");
  ASSERT_TRUE(started.is_object());
  const std::string id = started["sessionId"];
  const pid_t host = started["processId"].get<pid_t>();

  const auto opened = driver->executeAsync(
      "const done = arguments[arguments.length - 1];"
      "const shell = window.__ORVANE_SHELL__;"
      "window.__shown = '';"
      "const channel = shell.channel(e => { if (e.type === 'data') window.__shown += atob(e.data); });"
      "shell.invoke('session_stream_start', {sessionId: arguments[0], onEvent: channel})"
      ".then(v => done({value: v}), e => done({error: String(e)}));",
      json::array({id}));
  ASSERT_TRUE(opened && opened->contains("value")) << (opened ? opened->dump() : opened.error().message());
  EXPECT_TRUE(invoke("session_write", {{"sessionId", id}, {"data", encoding::base64StdEncode("hello window\n")}})
                  .contains("value"));
  const auto shown = [&] {
    const auto text = driver->execute("return window.__shown;");
    return text && text->is_string() ? text->get<std::string>() : std::string();
  };
  EXPECT_TRUE(testing::waitUntil([&] { return shown().find("agent got: hello window") != std::string::npos; }, 15s))
      << shown();
  const std::vector<pid_t> helpers = attachHelpersOf(id);
  ASSERT_EQ(helpers.size(), 1u);
  const auto desktop = platform::parentPid(helpers[0]);
  ASSERT_TRUE(desktop);

  // The helper is gone as soon as the desktop is; the daemon and the
  // session host run on.
  ASSERT_TRUE(driver->endSession());
  ASSERT_TRUE(testing::waitUntil([&] { return !platform::isProcessAlive(*desktop); }, 15s));
  EXPECT_TRUE(attachHelpersOf(id).empty());
  EXPECT_TRUE(findDaemonProcess(dir / "localappdata" / "Orvane" / "task-daemon"));
  EXPECT_TRUE(platform::isProcessAlive(host));

  ASSERT_TRUE(driver->restartSession());
  EXPECT_EQ(listed(id).value("status", ""), "running");
  EXPECT_TRUE(invoke("session_stop", {{"sessionId", id}, {"platformApiUrl", platform.baseURL()}}).contains("value"));
}

}  // namespace
}  // namespace orvane::desktop
