// Session start inside the daemon: the refusals of the start request, the
// reservation, the hello line of the host, the record and the waiter. The
// daemon's own paths are given to the server, so a test can put scripted
// hosts in place of the real one where the host's own behaviour is the case.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "support/lifecycle_agent.h"
#include "support/raw_db.h"
#include "agent/localstore/store.h"
#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/sessions/session_rows.h"
#include "common/gofmt.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SessionStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "work");
    testing::writeFile(cache, "{}");
    open(700ms);
  }

  // Each session's waiter holds the sessions until its host has ended; the
  // test ends only after them, so none runs on while the process exits.
  void TearDown() override {
    if (!server) return;
    (void)server->close();
    const std::weak_ptr<Sessions> sessions = server->sessions().weak_from_this();
    server.reset();
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!sessions.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sessions.expired()) << "a session host outlived its test";
  }

  void open(std::chrono::milliseconds helloTimeout) {
    TearDown();
    ServerOptions options;
    options.sessions.hostHelloTimeout = helloTimeout;
    options.sessions.runtimePaths = [this] {
      return TrustedRuntimePaths{canonicalRuntimePath(ORVANE_AGENT_BIN), canonicalRuntimePath(worker), std::nullopt};
    };
    auto made = Server::newWithVersion(dir.path() / ("state-" + std::to_string(++opened)), nullptr, "9.9.9",
                                       std::move(options));
    ASSERT_TRUE(made) << made.error().message();
    server = *made;
  }

  Result<Session> begin(const SessionSpec& s) { return server->sessions().startSession(s); }

  // A host that reads its token and then runs `body` (bash).
  fs::path scriptedHost(const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    testing::writeFile(path, "#!/bin/bash\nread -r token\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  SessionSpec spec(const std::string& id, const std::string& operation = "start") {
    SessionSpec s;
    s.sessionId = id;
    s.agentId = "agent-x";
    s.name = "Session " + id;
    s.workingDirectory = (dir.path() / "work").string();
    s.workerPath = worker.string();
    s.program = ORVANE_AGENT_BIN;
    s.args = {"profile", "--agent", "agent-x", "--operation", operation, "--cache-file", cache.string()};
    return s;
  }

  std::string refusal(const SessionSpec& s) {
    auto started = server->sessions().startSession(s);
    EXPECT_FALSE(started) << s.sessionId;
    return started ? std::string() : started.error().message();
  }

  // The session's status once it is no longer `from`, within 10 s.
  std::string statusAfter(const std::string& id, std::string_view from) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto record = server->sessions().rawSession(id);
      if (record && record->status != from) return record->status;
      std::this_thread::sleep_for(20ms);
    }
    return std::string(from);
  }

  testing::TempDir dir;
  fs::path cache = dir.path() / "runtime-cache.json";
  fs::path worker = ORVANE_SESSION_HOST_BIN;
  std::shared_ptr<Server> server;
  int opened = 0;
};

constexpr const char* kHello = R"(printf '{"address":"127.0.0.1:9","token":"%s"}\n' "$token")";

TEST_F(SessionStartTest, RefusalsOfTheStartRequest) {
  const std::string exe = canonicalRuntimePath(ORVANE_AGENT_BIN).string();
  const std::string host = canonicalRuntimePath(ORVANE_SESSION_HOST_BIN).string();
  const std::string work = (dir.path() / "work").string();
  struct Case {
    std::function<void(SessionSpec&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](SessionSpec& s) { s.sessionId = "  "; }, "invalid session specification"},
      {[](SessionSpec& s) { s.agentId = ""; }, "invalid session specification"},
      {[](SessionSpec& s) { s.workerPath = "\t"; }, "invalid session specification"},
      {[](SessionSpec& s) { s.program = ""; }, "invalid session specification"},
      {[](SessionSpec& s) { s.program = "/bin/sh"; },
       sprintf("untrusted session program: requested=%q expected=%q daemon=%q", canonicalRuntimePath("/bin/sh").string(),
               exe, exe)},
      {[](SessionSpec& s) { s.workerPath = "/bin/sh"; },
       sprintf("untrusted session host path: requested=%q expected=%q daemon=%q", canonicalRuntimePath("/bin/sh").string(),
               host, exe)},
      {[](SessionSpec& s) { s.args.push_back("--extra"); }, ""},
      {[](SessionSpec& s) { s.args[2] = "agent-y"; }, ""},
      {[](SessionSpec& s) { s.args[4] = "install"; }, ""},
      {[](SessionSpec& s) { s.args[0] = "daemon"; }, ""},
      {[&](SessionSpec& s) { s.args[6] = work; }, "Agent runtime cache is unavailable: " + work},
      {[](SessionSpec& s) { s.args[6] = " "; }, "Agent runtime cache is unavailable: " + fs::current_path().string()},
      {[](SessionSpec& s) { s.args[4] = "resume"; }, "confirmed native session ID is required for resume"},
  };
  for (const Case& c : cases) {
    SessionSpec s = spec("refused");
    c.change(s);
    const std::string expected =
        c.message.empty() ? sprintf("invalid session profile invocation: args=%q", s.args) : c.message;
    EXPECT_EQ(refusal(s), expected);
  }
  EXPECT_FALSE(server->sessions().rawSession("refused"));
}

TEST_F(SessionStartTest, AMissingWorkingDirectoryFailsTheLaunchAndLeavesNoRecord) {
  SessionSpec s = spec("nowhere");
  s.workingDirectory = (dir.path() / "missing").string();
  const std::string message = refusal(s);
  EXPECT_TRUE(message.starts_with("session host process start: ")) << message;
  EXPECT_FALSE(server->sessions().rawSession("nowhere"));
}

TEST_F(SessionStartTest, TheOwnProgramAndHostAreAcceptedThroughLinksAndDotSegments) {
  worker = scriptedHost("orvane-session-host", kHello);
  fs::create_directory_symlink(fs::path(ORVANE_AGENT_BIN).parent_path(), dir.path() / "bin-link");
  SessionSpec s = spec("linked");
  s.program = (dir.path() / "bin-link" / "." / ".." / "bin-link" / fs::path(ORVANE_AGENT_BIN).filename()).string();
  s.workerPath = (dir.path() / "work" / ".." / "orvane-session-host").string();
  auto started = begin(s);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->status, "running");
}

TEST_F(SessionStartTest, TheHelloLineDecidesTheEndpointAndToken) {
  struct Case {
    std::string body;
    std::string error;  // empty: the start succeeds
    std::string token;  // expected token; "generated" for the daemon's own
  };
  const Case cases[] = {
      {R"(printf '{"address":"127.0.0.1:9","token":"host-token","extra":[1]}\n')", "", "host-token"},
      {R"(printf '{"address":"127.0.0.1:9","token":""}\n')", "", "generated"},
      {R"(printf '{"address":"","token":"t"}\n')", "session host returned invalid endpoint", ""},
      {R"(printf 'hello\n')", "session host returned invalid endpoint: invalid character 'h' looking for beginning of value",
       ""},
      {R"(printf '{"address":"127.0.0.1:9"')", "session host not ready: EOF", ""},
      {"exit 0", "session host not ready: EOF", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    worker = scriptedHost("host-" + std::to_string(n++), c.body);
    auto started = begin(spec("hello"));
    if (!c.error.empty()) {
      ASSERT_FALSE(started) << c.body;
      EXPECT_EQ(started.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(started) << c.body << ": " << started.error().message();
    EXPECT_EQ(started->endpoint, "127.0.0.1:9");
    if (c.token == "generated") {
      EXPECT_EQ(started->token.size(), 32u);
      EXPECT_EQ(started->token.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
    } else {
      EXPECT_EQ(started->token, c.token);
    }
    // The scripted host has ended: the waiter marks the session.
    EXPECT_EQ(statusAfter("hello", "running"), "exited") << c.body;
  }
}

TEST_F(SessionStartTest, AHostThatNeverAnswersIsEndedWithEverythingItStarted) {
  const fs::path pids = dir.path() / "pids";
  worker = scriptedHost("silent-host", "sleep 600 & echo \"$$ $!\" > " + pids.string() + "\nwait");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(refusal(spec("silent")), "session host not ready: no answer within 700ms");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  std::istringstream in(testing::readFile(pids));
  pid_t host = 0;
  pid_t child = 0;
  in >> host >> child;
  ASSERT_GT(host, 0);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(platform::isProcessAlive(host));
  EXPECT_FALSE(platform::isProcessAlive(child));
  EXPECT_FALSE(server->sessions().rawSession("silent"));
}

TEST_F(SessionStartTest, OneStartAtATimePerSession) {
  open(5s);
  // The host runs until the test lets it end (20 s at most), however slow
  // the machine.
  const fs::path release = dir.path() / "release";
  worker = scriptedHost("slow-host", std::string("sleep 1\n") + kHello + "\nfor _ in $(seq 400); do [ -e " +
                                         release.string() + " ] && break; sleep 0.05; done");
  auto first = std::async(std::launch::async, [this] { return begin(spec("twice")); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(refusal(spec("twice")), "session is already starting");
  auto started = first.get();
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(refusal(spec("twice")), "session is already running");
  // Once the session has ended its identifier starts again.
  testing::writeFile(release, "");
  EXPECT_EQ(statusAfter("twice", "running"), "exited");
  worker = scriptedHost("quick-host", kHello);
  EXPECT_TRUE(begin(spec("twice")));
}

// A host whose port refuses while its process still runs (it names itself
// the host of "live") is not "exited": the check reports the refusal, and
// stopping ends the host before answering "stopped".
TEST_F(SessionStartTest, AHostThatStillRunsIsNeverCalledExited) {
  worker = scriptedHost("live-host", std::string(kHello) +
                                         "\nexec -a \"$(dirname \"$0\")/orvane-session-host\" bash -c 'sleep 30; :' x "
                                         "--session-id live --orvane-version 9.9.9");
  auto started = begin(spec("live"));
  ASSERT_TRUE(started) << started.error().message();
  const auto pid = static_cast<pid_t>(started->pid);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline &&
         platform::readProcessArgv(pid).value_or(std::vector<std::string>{}).size() < 2) {
    std::this_thread::sleep_for(20ms);
  }
  while (std::chrono::steady_clock::now() < deadline &&
         platform::readProcessArgv(pid).value_or(std::vector<std::string>{"?"}).front().find("orvane-session-host") ==
             std::string::npos) {
    std::this_thread::sleep_for(20ms);
  }
  const auto status = server->sessions().sessionStatus("live");
  ASSERT_FALSE(status) << status->status;
  EXPECT_NE(status.error().message().find("connection refused"), std::string::npos) << status.error().message();
  EXPECT_EQ(server->sessions().rawSession("live")->status, "running");

  auto stopped = server->sessions().stopSession("live");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_FALSE(platform::isProcessAlive(pid));
}

TEST_F(SessionStartTest, ANativeSessionBelongsToOneSessionOfItsAgent) {
  worker = scriptedHost("lasting-host", std::string(kHello) + "\nsleep 2");
  SessionSpec a = spec("a", "resume");
  a.resumeSupported = true;
  a.nativeSessionId = " native-1 ";
  auto started = begin(a);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->nativeSessionId, "native-1");
  EXPECT_EQ(started->nativeSessionState, "confirmed");
  EXPECT_EQ(started->resumabilityState, "resumable");

  SessionSpec b = spec("b", "resume");
  b.resumeSupported = true;
  b.nativeSessionId = "native-1";
  EXPECT_EQ(refusal(b), "该原生会话已在会话列表中或正在导入，请从会话列表打开");
  SessionSpec c = spec("c");
  c.candidateNativeSessionId = "native-1";
  EXPECT_EQ(refusal(c), "该原生会话已在会话列表中或正在导入，请从会话列表打开");
  server->sessions().markSessionExited("a");
}

TEST_F(SessionStartTest, NativeIdentityFollowsResumeSupport) {
  worker = scriptedHost("host", kHello);
  SessionSpec plain = spec("plain");
  plain.nativeSessionId = "n";
  plain.candidateNativeSessionId = "c";
  auto a = begin(plain);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nativeSessionState, "unavailable");
  EXPECT_EQ(a->resumabilityState, "unknown");
  EXPECT_EQ(a->nativeSessionId, "");
  EXPECT_EQ(a->nativeSessionObservationStartedAt, "");

  SessionSpec fresh = spec("fresh");
  fresh.resumeSupported = true;
  auto b = begin(fresh);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->nativeSessionState, "pending");
  EXPECT_FALSE(b->nativeSessionObservationStartedAt.empty());
  // The waiter settles a pending identity when the host ends.
  EXPECT_EQ(statusAfter("fresh", "running"), "exited");
  EXPECT_EQ(server->sessions().rawSession("fresh")->nativeSessionState, "unavailable");

  SessionSpec prepared = spec("prepared");
  prepared.resumeSupported = true;
  prepared.candidateNativeSessionId = " cand ";
  auto c = begin(prepared);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nativeSessionId, "cand");
  EXPECT_EQ(c->nativeSessionState, "confirmed");
  EXPECT_EQ(c->resumabilityState, "unknown");
}

TEST_F(SessionStartTest, ARestartKeepsTheCustomNameAndBelongsToItsOwnHost) {
  worker = scriptedHost("short-host", std::string(kHello) + "\nsleep 1");
  SessionSpec first = spec("s");
  first.name = "Custom";
  first.nameCustomized = true;
  ASSERT_TRUE(begin(first));
  // Noticed as ended before its host has gone: the restart gets a new host.
  server->sessions().markSessionExited("s");

  worker = scriptedHost("long-host", std::string(kHello) + "\nsleep 2.5");
  SessionSpec again = spec("s");
  again.workingDirectory += "/";
  auto restarted = begin(again);
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(restarted->name, "Custom");
  EXPECT_TRUE(restarted->nameCustomized);
  // The first host's end does not touch the session of the second.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server->sessions().rawSession("s")->status, "running");
  server->sessions().markSessionExited("s");
}

TEST_F(SessionStartTest, ARealHostRunsTheProgramAndItsFailureMarksTheSessionFailed) {
  // The program is this build's agent program, whose profile mode runs a
  // session script that waits for a gate file and then fails: the session
  // runs while the test reads the host's command line, then fails.
  const fs::path gate = dir.path() / "fail-now";
  testing::LifecycleAgent agent("agent-x", dir.path() / "agent-home");
  agent.script("startSession", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\nexit 3\n");
  agent.writeCache(cache);
  SessionSpec real = spec("real");
  real.env = {{"ORVANE_TEST_SECRET", "env-secret-6f1a"}};
  auto started = begin(real);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->status, "running");
  EXPECT_GT(started->pid, 1);
  EXPECT_TRUE(started->endpoint.starts_with("127.0.0.1:"));
  EXPECT_EQ(started->startedAt, started->lastOpenedAt);
  // Neither the token nor an environment value is on the host's command line.
  auto argv = platform::readProcessArgv(static_cast<pid_t>(started->pid));
  ASSERT_TRUE(argv);
  for (const std::string& arg : *argv) {
    EXPECT_EQ(arg.find(started->token), std::string::npos) << arg;
    EXPECT_EQ(arg.find("env-secret-6f1a"), std::string::npos) << arg;
  }
  testing::writeFile(gate, "");
  EXPECT_EQ(statusAfter("real", "running"), "failed");
  const auto record = server->sessions().rawSession("real");
  EXPECT_FALSE(record->stoppedAt.empty());
  EXPECT_EQ(record->pid, started->pid);

  // Every change rewrote the row; the token is sealed at rest.
  localstore::testing::RawDb db(dir.path() / "state-1" / "state.db");
  const auto rows = db.rows("SELECT session_id, status, payload FROM sessions");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "failed");
  EXPECT_EQ(rows[0][2].find(started->token), std::string::npos);
  auto store = localstore::Store::open(dir.path() / "state-1" / "state.db");
  ASSERT_TRUE(store);
  auto loaded = sessionFromPayload(**store, rows[0][0], rows[0][2]);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->token, started->token);
  EXPECT_EQ(loaded->status, "failed");
}

TEST_F(SessionStartTest, TheIpcActionDecodesTheSpec) {
  Request request;
  request.version = kProtocolVersion;
  request.action = "session_start";
  EXPECT_EQ(server->handle(request).error, "session is required");
  request.session = json::Value{{"sessionId", 5}};
  EXPECT_EQ(server->handle(request).error,
            "invalid request: json: cannot unmarshal number into Go value of type string");
  request.session = json::Value::object();
  EXPECT_EQ(server->handle(request).error, "invalid session specification");
}

}  // namespace
}  // namespace orvane::taskdaemon
