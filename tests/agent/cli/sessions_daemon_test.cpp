// Terminal sessions through a real daemon process and real session hosts:
// the test build of the agent program is the daemon, and its profile mode
// runs the command that each test's runtime cache names inside the host.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "agent/localstore/raw_db.h"
#include "agent/taskdaemon/ipc.h"
#include "agent/taskdaemon/raw_client.h"
#include "common/encoding.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/process_info.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taskdaemon::Request;

// One window streaming a session through the daemon with the two-way
// client: the test writes its keys and reads what it shows.
class Window {
 public:
  Window(const std::string& endpoint, const std::string& sessionId, const std::string& attachment) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    keysRead_.reset(in[0]);
    keys_.reset(in[1]);
    screen_.reset(out[0]);
    screenWrite_.reset(out[1]);
    Request request;
    request.action = "session_stream";
    request.sessionId = sessionId;
    request.taskId = attachment;
    request.attachmentKind = "terminal";
    done_ = std::async(std::launch::async, [=, this] {
      return taskdaemon::bridge(ctx_, endpoint, keysRead_.get(), screenWrite_.get(), request);
    });
  }
  ~Window() {
    ctx_.cancel();
    if (done_.valid()) done_.wait();
    // Ends the bridge's input copy before its descriptor goes.
    keys_.reset();
    std::this_thread::sleep_for(50ms);
  }

  void type(const std::string& text) { EXPECT_EQ(::write(keys_.get(), text.data(), text.size()), ssize_t(text.size())); }

  // Reads the window until `needle` has been shown (within `timeout`).
  bool shows(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (shown_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{screen_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(screen_.get(), buffer, sizeof buffer);
      if (n <= 0) return false;
      shown_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool showsAnything(std::chrono::milliseconds timeout = 10s) { return shows(std::string(1, '\x1b'), timeout); }

  bool endsWithin(std::chrono::milliseconds limit) { return done_.wait_for(limit) == std::future_status::ready; }
  taskdaemon::BridgeResult result() { return done_.get(); }

 private:
  Context ctx_ = Context::withCancel(Context::background());
  UniqueFd keysRead_, keys_, screen_, screenWrite_;
  std::string shown_;
  std::future<taskdaemon::BridgeResult> done_;
};

class SessionsDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{ORVANE_SESSIONS_AGENT_BIN, "daemon", "--endpoint", endpoint, "--state-dir",
                                 stateDir.string(), "--version", "7.7.7"},
        BackgroundProcess::Options{env, "", true});
    ASSERT_TRUE(waitForDaemon(endpoint)) << "the daemon did not answer";
  }

  taskdaemon::CallResult ask(Request request) {
    return taskdaemon::call(Context::withTimeout(Context::background(), 20s), endpoint, std::move(request));
  }

  // The start request of a session whose profile run executes `command`.
  json::Value spec(const std::string& id, const std::vector<std::string>& command) {
    const fs::path cache = tmp.path() / ("cache-" + id + ".json");
    json::Value workflow = {{"operation", "start"}, {"command", command}};
    writeFile(cache, json::marshal({{"schemaVersion", 1}, {"agentId", "agent-x"}, {"workflows", json::Value::array({workflow})}}));
    return {{"sessionId", id},
            {"agentId", "agent-x"},
            {"name", "Session " + id},
            {"workingDirectory", tmp.path().string()},
            {"workerPath", (fs::path(ORVANE_SESSIONS_AGENT_BIN).parent_path() / "orvane-session-host").string()},
            {"program", ORVANE_SESSIONS_AGENT_BIN},
            {"args", {"profile", "--agent", "agent-x", "--operation", "start", "--cache-file", cache.string()}}};
  }

  taskdaemon::CallResult startRequest(const std::string& id, const std::vector<std::string>& command) {
    Request request;
    request.action = "session_start";
    request.session = spec(id, command);
    return ask(std::move(request));
  }

  json::Value start(const std::string& id, const std::vector<std::string>& command) {
    auto started = startRequest(id, command);
    EXPECT_FALSE(started.error) << started.error->message();
    EXPECT_TRUE(started.response.session.has_value());
    return started.response.session.value_or(json::Value::object());
  }

  // Polls the host through "session_attach" until `needle` has appeared.
  std::string pollFor(const std::string& id, const std::string& needle) {
    std::string output;
    std::uint64_t cursor = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      Request request;
      request.action = "session_attach";
      request.sessionId = id;
      request.cursor = cursor;
      auto polled = ask(std::move(request));
      EXPECT_FALSE(polled.error) << polled.error->message();
      if (polled.error) break;
      const json::Value& value = polled.response.value.value();
      cursor = value["cursor"].get<std::uint64_t>();
      output += encoding::base64StdDecode(value["output"].get<std::string>()).value_or("");
      std::this_thread::sleep_for(50ms);
    }
    return output;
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

  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string endpoint = (tmp.path() / "daemon.sock").string();
  fs::path stateDir = tmp.path() / "state";
  std::unique_ptr<BackgroundProcess> daemon;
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
  Window first(endpoint, "shared", "window-a");
  ASSERT_TRUE(first.showsAnything());
  first.type("one\n");
  EXPECT_TRUE(first.shows("got:one"));
  // A window without an attachment watches without taking control.
  Window watcher(endpoint, "shared", "");
  ASSERT_TRUE(watcher.showsAnything());

  Window second(endpoint, "shared", "window-b");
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
  std::vector<std::future<taskdaemon::CallResult>> starts;
  for (int i = 0; i < 6; ++i) {
    starts.push_back(std::async(std::launch::async, [this] { return startRequest("race", {"sleep", "30"}); }));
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
  int hosts = 0;
  for (const pid_t pid : platform::descendants(daemon->pid())) {
    auto argv = platform::readProcessArgv(pid);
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
  const RunResult run = runProgram({ORVANE_SESSIONS_AGENT_BIN, "task", "--endpoint", endpoint, "--action",
                                    "session_stream", "--session-id", "relayed", "--task-id", "task-window"},
                                   "", env, 20s);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("streamed-line"), std::string::npos) << run.out;
}

TEST(TaskModeStreamTest, TheLoopRetriesWhileTheDaemonIsAwayUntilASignal) {
  TempDir tmp;
  BackgroundProcess task({ORVANE_SESSIONS_AGENT_BIN, "task", "--endpoint", (tmp.path() / "absent.sock").string(),
                          "--action", "session_stream", "--session-id", "s"},
                         BackgroundProcess::Options{tmp.childEnvironment(), "", true});
  task.closeStdin();
  EXPECT_FALSE(task.wait(800ms).has_value());
  task.signal(SIGTERM);
  EXPECT_EQ(task.wait(5s), 0);
}

}  // namespace
}  // namespace orvane::testing
