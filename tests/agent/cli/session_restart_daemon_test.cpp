// Session hosts across a daemon crash: a daemon killed with SIGKILL leaves
// its hosts running; the next daemon adopts those of its own version (their
// sessions keep answering), ends verified hosts of another version, and
// never touches a process it cannot verify as the session's host.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "agent/localstore/raw_db.h"
#include "agent/taskdaemon/ipc.h"
#include "agent/taskdaemon/raw_client.h"
#include "common/encoding.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taskdaemon::Request;

// Streams a session through the daemon as its controller; the test types
// keys and reads the screen.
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
    keys_.reset();
  }

  void type(const std::string& text) { EXPECT_EQ(::write(keys_.get(), text.data(), text.size()), ssize_t(text.size())); }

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

 private:
  Context ctx_ = Context::withCancel(Context::background());
  UniqueFd keysRead_, keys_, screen_, screenWrite_;
  std::string shown_;
  std::future<taskdaemon::BridgeResult> done_;
};

class SessionRestartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    daemon.reset();
    // Hosts outlive their daemon: end those the test started.
    for (const pid_t pid : hosts) {
      auto argv = platform::readProcessArgv(pid);
      if (argv && !argv->empty() && fs::path(argv->front()).filename() == "orvane-session-host") {
        (void)platform::killProcessTree(pid);
      }
    }
  }

  void startDaemon(const std::string& version) {
    daemon = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{ORVANE_SESSIONS_AGENT_BIN, "daemon", "--endpoint", endpoint, "--state-dir",
                                 stateDir.string(), "--version", version},
        BackgroundProcess::Options{env, "", true});
    ASSERT_TRUE(waitForDaemon(endpoint)) << "the daemon did not answer";
  }

  // The daemon dies at once; its session hosts run on.
  void crashDaemon() {
    daemon->signal(SIGKILL);
    EXPECT_EQ(daemon->wait(5s), 128 + SIGKILL);
    daemon.reset();
  }

  taskdaemon::CallResult ask(Request request) {
    return taskdaemon::call(Context::withTimeout(Context::background(), 20s), endpoint, std::move(request));
  }

  // Starts a session whose profile run executes `command`; its host's pid.
  pid_t start(const std::string& id, const std::vector<std::string>& command) {
    const fs::path cache = tmp.path() / ("cache-" + id + ".json");
    json::Value workflow = {{"operation", "start"}, {"command", command}};
    writeFile(cache, json::marshal({{"schemaVersion", 1}, {"agentId", "agent-x"}, {"workflows", json::Value::array({workflow})}}));
    Request request;
    request.action = "session_start";
    request.session = json::Value{
        {"sessionId", id},
        {"agentId", "agent-x"},
        {"name", "Session " + id},
        {"workingDirectory", tmp.path().string()},
        {"workerPath", (fs::path(ORVANE_SESSIONS_AGENT_BIN).parent_path() / "orvane-session-host").string()},
        {"program", ORVANE_SESSIONS_AGENT_BIN},
        {"args", {"profile", "--agent", "agent-x", "--operation", "start", "--cache-file", cache.string()}}};
    auto started = ask(std::move(request));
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
    std::string output;
    std::uint64_t cursor = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      Request request;
      request.action = "session_attach";
      request.sessionId = id;
      request.cursor = cursor;
      auto polled = ask(std::move(request));
      if (polled.error) {
        ADD_FAILURE() << polled.error->message();
        return false;
      }
      const json::Value& value = polled.response.value.value();
      cursor = value["cursor"].get<std::uint64_t>();
      output += encoding::base64StdDecode(value["output"].get<std::string>()).value_or("");
      std::this_thread::sleep_for(50ms);
    }
    return output.find(needle) != std::string::npos;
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

  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string endpoint = (tmp.path() / "daemon.sock").string();
  fs::path stateDir = tmp.path() / "state";
  std::unique_ptr<BackgroundProcess> daemon;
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
    Window window(endpoint, "kept", "window-after-restart");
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
