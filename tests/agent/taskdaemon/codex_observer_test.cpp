// The Codex app-server observer against a WebSocket server on a Unix socket
// that plays the Codex app server, and the binding rules that decide which
// session an announced thread belongs to.

// Boost 1.74 needs <utility> before its headers under C++23.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "agent/taskdaemon/sessions/codex_observer.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Protocol = net::local::stream_protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Written out here rather than taken from the header, so that a change to
// the header's bytes shows.
const std::string kInitialize =
    R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"orvane-session-observer","title":"Orvane","version":"1"},"capabilities":{"experimentalApi":true}}})";
const std::string kInitialized = R"({"method":"initialized"})";

using ServerSocket = websocket::stream<Protocol::socket>;

// Plays the app server: accepts one connection at a time on a Unix socket
// and runs the script on it; records what the client sent and how it closed.
class FakeAppServer {
 public:
  using Script = std::function<void(Protocol::socket, FakeAppServer&)>;

  FakeAppServer(fs::path path, Script script)
      : path_(std::move(path)), acceptor_(ioc_, Protocol::endpoint(path_.string())) {
    thread_ = std::thread([this, script = std::move(script)] {
      for (;;) {
        Protocol::socket socket(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        ++connections_;
        try {
          script(std::move(socket), *this);
        } catch (const std::exception&) {
          // The client went away; the next connection may come.
        }
      }
    });
  }

  ~FakeAppServer() { stop(); }

  // Ends the accept loop once the connection in progress ends; what the
  // server recorded is complete after this.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    net::io_context wakeContext;
    Protocol::socket wake(wakeContext);
    boost::system::error_code ec;
    wake.connect(Protocol::endpoint(path_.string()), ec);
    thread_.join();
  }

  // Completes the WebSocket handshake on an accepted socket.
  static ServerSocket upgrade(Protocol::socket socket) {
    ServerSocket ws(std::move(socket));
    ws.accept();
    return ws;
  }

  // Reads one message and records it; records the close frame and throws
  // once the client closes.
  std::string receive(ServerSocket& ws) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
    const std::lock_guard lock(mu_);
    if (ec == websocket::error::closed) {
      closeCode_ = ws.reason().code;
      closeReason_ = std::string(ws.reason().reason.data(), ws.reason().reason.size());
    }
    if (ec) throw boost::system::system_error(ec);
    const std::string text = beast::buffers_to_string(buffer.data());
    received_.push_back(ws.got_text() ? text : "binary:" + text);
    return text;
  }

  void receiveUntilClosed(ServerSocket& ws) {
    for (;;) receive(ws);
  }

  static void send(ServerSocket& ws, const std::string& text) {
    ws.text(true);
    ws.write(net::buffer(text));
  }

  int connections() const { return connections_; }
  std::vector<std::string> received() const {
    const std::lock_guard lock(mu_);
    return received_;
  }
  std::pair<int, std::string> closing() const {
    const std::lock_guard lock(mu_);
    return {closeCode_, closeReason_};
  }

 private:
  const fs::path path_;
  net::io_context ioc_;
  Protocol::acceptor acceptor_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  int closeCode_ = 0;
  std::string closeReason_;
  std::thread thread_;
};

std::string threadStarted(const std::string& id, const std::string& cwd) {
  return json::marshal(json::Value{{"method", "thread/started"},
                                   {"params", {{"thread", {{"id", id}, {"cwd", cwd}, {"preview", ""}}}}}});
}

Session makeSession(std::string id, std::string directory, std::string agent = "codex",
                    std::string status = "running", std::string nativeId = "", std::string state = "pending") {
  Session s;
  s.sessionId = std::move(id);
  s.agentId = std::move(agent);
  s.workingDirectory = std::move(directory);
  s.status = std::move(status);
  s.nativeSessionId = std::move(nativeId);
  s.nativeSessionState = std::move(state);
  s.resumabilityState = "unknown";
  s.candidateNativeSessionId = "candidate-1";
  s.nativeSessionBaseline = {"baseline-1"};
  return s;
}

class CodexObserverTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work); }

  void add(Session session) {
    const std::lock_guard lock(mu);
    std::string id = session.sessionId;
    sessions[id].record = std::move(session);
  }
  Session record(const std::string& id) {
    const std::lock_guard lock(mu);
    return sessions.at(id).record;
  }

  // Short limits; the window is the test's bound on an observer that binds
  // nothing.
  CodexObserverOptions options(std::chrono::milliseconds window = 800ms) const {
    CodexObserverOptions o;
    o.socketPath = socketPath;
    o.timings.window = window;
    o.timings.connectAttempt = 300ms;
    o.timings.socketConnect = 200ms;
    o.timings.retryPause = 50ms;
    o.timings.read = 150ms;
    return o;
  }

  bool observe(const std::string& sessionId, const CodexObserverOptions& o, const Context& ctx = Context()) {
    return observeCodexAppServerThread(ctx, sessionId, binder, o);
  }

  testing::TempDir dir;
  const fs::path work = dir.path() / "work" / "Proj";
  const fs::path socketPath = dir.path() / "app-server-control.sock";
  std::mutex mu;
  SessionMap sessions;
  int persisted = 0;
  LockedCodexSessionBinder binder{mu, sessions, [this] { ++persisted; }};
};

TEST(CodexObserverMessages, OnlyACodexSessionStartedHereIsWatched) {
  const struct {
    std::string agentId;
    bool startedHere;
    bool watched;
  } cases[] = {
      {"codex", true, true},
      {"codex", false, false},  // adopted after a restart
      {"claude-code", true, false},
      {"Codex", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(watchesCodexAppServer(c.agentId, c.startedHere), c.watched) << c.agentId;
}

TEST(CodexObserverMessages, ExactBytesAndSocketPath) {
  EXPECT_EQ(kCodexInitializeRequest, kInitialize);
  EXPECT_EQ(kCodexInitializeRequest.size(), 160u);
  EXPECT_EQ(kCodexInitializedNotification, kInitialized);
  EXPECT_EQ(kCodexInitializedNotification.size(), 24u);
  EXPECT_EQ(codexControlSocketPath("/home/u"), fs::path("/home/u/.codex-cli/app-server-control/app-server-control.sock"));
}

TEST(CodexObserverMessages, Decoding) {
  struct Case {
    std::string text;
    bool decodes;
    bool initializeAnswer;
    std::string method, threadId, threadCwd;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"result":{}})", true, true, "", "", ""},
      {R"({"id": 1 })", true, true, "", "", ""},
      {R"({"ID":1})", true, true, "", "", ""},
      {R"({"id":1.0})", true, false, "", "", ""},
      {R"({"id":1e0})", true, false, "", "", ""},
      {R"({"id":"1"})", true, false, "", "", ""},
      {R"({"id":2})", true, false, "", "", ""},
      {R"({"Method":"thread/started","params":{"Thread":{"ID":"t","CWD":"/w"}},"x":[1]})", true, false,
       "thread/started", "t", "/w"},
      {R"({"method":"thread/started","params":null})", true, false, "thread/started", "", ""},
      {R"({"method":"thread/started","params":{"thread":null}})", true, false, "thread/started", "", ""},
      {"null", true, false, "", "", ""},
      {"not json", false, false, "", "", ""},
      {R"({"id":1} trailing)", false, false, "", "", ""},
      {"[1]", false, false, "", "", ""},
      {R"({"method":5})", false, false, "", "", ""},
      {R"({"method":"thread/started","params":[]})", false, false, "", "", ""},
      {R"({"method":"thread/started","params":{"thread":{"id":7,"cwd":"/w"}}})", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto message = decodeCodexServerMessage(c.text);
    ASSERT_EQ(message.has_value(), c.decodes);
    if (!message) continue;
    EXPECT_EQ(answersInitialize(*message), c.initializeAnswer);
    EXPECT_EQ(message->method, c.method);
    EXPECT_EQ(message->threadId, c.threadId);
    EXPECT_EQ(message->threadCwd, c.threadCwd);
  }
}

TEST_F(CodexObserverTest, BindingRules) {
  const std::string w = work.string();
  const std::string other = (dir.path() / "other").string();
  struct Case {
    std::string name;
    std::vector<Session> others;  // besides "s1", a pending Codex session in `w`
    Session s1;
    std::string threadId, threadCwd;
    bool bound;
  };
  const Session s1 = makeSession("s1", w);
  const std::vector<Case> cases = {
      {"alone", {}, s1, "t-1", w, true},
      {"trailing separator", {}, s1, " t-1 ", w + "/", true},
      {"folder in another letter case", {}, s1, "t-1", w.substr(0, w.size() - 4) + "PROJ/", false},
      {"pending in a folder differing in case", {makeSession("s2", w.substr(0, w.size() - 4) + "proj")}, s1, "t-1",
       w, true},
      {"identity unavailable", {}, makeSession("s1", w, "codex", "running", "", "unavailable"), "t-1", w, true},
      {"stopped codex session in the folder", {makeSession("s2", w, "codex", "stopped")}, s1, "t-1", w, true},
      {"other agent pending in the folder", {makeSession("s2", w, "claude-code")}, s1, "t-1", w, true},
      {"codex session elsewhere", {makeSession("s2", other)}, s1, "t-1", w, true},
      {"two pending in one folder", {makeSession("s2", w)}, s1, "t-1", w, false},
      {"two pending, other spelled differently", {makeSession("s2", w + "/./")}, s1, "t-1", w, false},
      {"thread held by a stopped session", {makeSession("s2", other, "codex", "exited", "t-1", "confirmed")}, s1,
       "t-1", w, false},
      {"thread of another folder", {}, s1, "t-1", other, false},
      {"blank thread id", {}, s1, "  ", w, false},
      {"blank directory", {}, s1, "t-1", " ", false},
      {"session stopping", {}, makeSession("s1", w, "codex", "stopping"), "t-1", w, false},
      {"session already has an id", {}, makeSession("s1", w, "codex", "running", "n-0", "confirmed"), "t-1", w,
       false},
      {"agent spelled otherwise", {}, makeSession("s1", w, "Codex"), "t-1", w, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions.clear();
    persisted = 0;
    add(c.s1);
    for (const Session& s : c.others) add(s);
    EXPECT_TRUE(binder.codexSessionPending("s1") || !c.bound);
    EXPECT_EQ(binder.bindCodexBroadcastID("s1", c.threadId, c.threadCwd), c.bound);
    const Session after = record("s1");
    if (c.bound) {
      EXPECT_EQ(after.nativeSessionId, "t-1");
      EXPECT_EQ(after.nativeSessionState, "confirmed");
      EXPECT_EQ(after.resumabilityState, "unknown");
      EXPECT_EQ(after.candidateNativeSessionId, "");
      EXPECT_TRUE(after.nativeSessionBaseline.empty());
      EXPECT_EQ(persisted, 1);
      EXPECT_FALSE(binder.codexSessionPending("s1"));
    } else {
      EXPECT_EQ(after.nativeSessionId, c.s1.nativeSessionId);
      EXPECT_EQ(after.candidateNativeSessionId, "candidate-1");
      EXPECT_EQ(persisted, 0);
    }
  }
  EXPECT_FALSE(binder.bindCodexBroadcastID("unknown", "t-1", w));
  EXPECT_FALSE(binder.codexSessionPending("unknown"));
}

// The whole exchange: exact bytes, an initialized notification for each
// answer to the initialize request, messages that are skipped, reads that
// time out, then the thread that binds the session.
TEST_F(CodexObserverTest, ThreadStartedConfirmsTheSession) {
  add(makeSession("s1", work.string()));
  const std::string upperCwd = (dir.path() / "work" / "." / "Proj").string() + "/";
  FakeAppServer server(socketPath, [&](Protocol::socket socket, FakeAppServer& app) {
    ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
    app.receive(ws);
    FakeAppServer::send(ws, "not json");
    FakeAppServer::send(ws, R"({"method":7})");
    FakeAppServer::send(ws, threadStarted("", work.string()));
    FakeAppServer::send(ws, R"({"id":1,"result":{"userAgent":"codex"}})");
    app.receive(ws);
    FakeAppServer::send(ws, R"({"id":1.0})");
    FakeAppServer::send(ws, R"({"id":"1"})");
    FakeAppServer::send(ws, R"({"id":1})");
    app.receive(ws);
    std::this_thread::sleep_for(400ms);  // the observer's reads time out meanwhile
    FakeAppServer::send(ws, threadStarted("  019a0000-0000-7000-8000-000000000001 ", upperCwd));
    app.receiveUntilClosed(ws);
  });

  EXPECT_TRUE(observe("s1", options(10s)));

  const Session s = record("s1");
  EXPECT_EQ(s.nativeSessionId, "019a0000-0000-7000-8000-000000000001");
  EXPECT_EQ(s.nativeSessionState, "confirmed");
  EXPECT_EQ(s.resumabilityState, "unknown");
  EXPECT_EQ(s.candidateNativeSessionId, "");
  EXPECT_TRUE(s.nativeSessionBaseline.empty());
  EXPECT_EQ(persisted, 1);

  server.stop();
  EXPECT_EQ(server.received(), (std::vector<std::string>{kInitialize, kInitialized, kInitialized}));
  EXPECT_EQ(server.closing(), (std::pair<int, std::string>{1000, "session identity received"}));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(CodexObserverTest, TwoPendingSessionsInOneFolderConfirmNone) {
  add(makeSession("s1", work.string()));
  add(makeSession("s2", work.string()));
  FakeAppServer server(socketPath, [&](Protocol::socket socket, FakeAppServer& app) {
    ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
    app.receive(ws);
    FakeAppServer::send(ws, R"({"id":1,"result":{}})");
    app.receive(ws);
    FakeAppServer::send(ws, threadStarted("t-shared", work.string()));
    app.receiveUntilClosed(ws);
  });

  EXPECT_FALSE(observe("s1", options(600ms)));

  for (const char* id : {"s1", "s2"}) {
    EXPECT_EQ(record(id).nativeSessionId, "") << id;
    EXPECT_EQ(record(id).nativeSessionState, "pending") << id;
  }
  EXPECT_EQ(persisted, 0);
  server.stop();
  EXPECT_EQ(server.closing(), (std::pair<int, std::string>{1000, "observer ended"}));
}

// Servers that fail the observer in every way end it within its window
// (plus one connection attempt and one read), without a change.
TEST_F(CodexObserverTest, FailingServersEndTheObserverCleanly) {
  struct Case {
    std::string name;
    FakeAppServer::Script script;  // empty: nothing listens
    bool reconnects;
  };
  const std::vector<Case> cases = {
      {"nothing listens", {}, false},
      {"closes before the handshake", [](Protocol::socket, FakeAppServer&) {}, true},
      {"answers with garbage instead of a handshake",
       [](Protocol::socket socket, FakeAppServer&) { net::write(socket, net::buffer(std::string("HTTP/1.1 500 x\r\n\r\n"))); },
       true},
      {"closes after the handshake",
       [](Protocol::socket socket, FakeAppServer&) { FakeAppServer::upgrade(std::move(socket)); }, true},
      {"closes after the initialize request",
       [](Protocol::socket socket, FakeAppServer& app) {
         ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
         app.receive(ws);
       },
       true},
      {"never answers",
       [](Protocol::socket socket, FakeAppServer& app) {
         ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
         app.receiveUntilClosed(ws);
       },
       false},
      {"malformed messages only",
       [](Protocol::socket socket, FakeAppServer& app) {
         ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
         app.receive(ws);
         FakeAppServer::send(ws, "{");
         ws.binary(true);
         ws.write(net::buffer(std::string("\xff\xfe\x00", 3)));
         FakeAppServer::send(ws, R"({"method":"thread/started","params":{"thread":"x"}})");
         app.receiveUntilClosed(ws);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions.clear();
    add(makeSession("s1", work.string()));
    std::optional<FakeAppServer> server;
    if (c.script) server.emplace(socketPath, c.script);

    const auto start = Clock::now();
    EXPECT_FALSE(observe("s1", options(600ms)));
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(record("s1").nativeSessionId, "");
    EXPECT_EQ(record("s1").nativeSessionState, "pending");
    if (server && c.reconnects) {
      EXPECT_GE(server->connections(), 2);
    }
    server.reset();
    fs::remove(socketPath);
  }
}

// A peer that accepts the socket connection but never speaks: the handshake
// is bounded by the connection attempt's limit.
TEST_F(CodexObserverTest, SilentListenerBoundsTheHandshake) {
  add(makeSession("s1", work.string()));
  net::io_context ioc;
  Protocol::acceptor listener(ioc, Protocol::endpoint(socketPath.string()));
  const auto start = Clock::now();
  EXPECT_FALSE(observe("s1", options(400ms)));
  EXPECT_LT(Clock::now() - start, 3s);
}

// Reads are waited through while the session is pending, and end once it
// was confirmed some other way.
TEST_F(CodexObserverTest, EndsWhenTheSessionIsNoLongerPending) {
  add(makeSession("s1", work.string()));
  std::promise<void> connected;
  FakeAppServer server(socketPath, [&](Protocol::socket socket, FakeAppServer& app) {
    ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
    app.receive(ws);
    connected.set_value();
    app.receiveUntilClosed(ws);
  });
  auto observer = std::async(std::launch::async, [&] { return observe("s1", options(30s)); });
  ASSERT_EQ(connected.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(400ms);  // a few read time-outs
  EXPECT_EQ(observer.wait_for(0ms), std::future_status::timeout);
  {
    const std::lock_guard lock(mu);
    sessions.at("s1").record.nativeSessionId = "from-output";
  }
  ASSERT_EQ(observer.wait_for(3s), std::future_status::ready);
  EXPECT_FALSE(observer.get());
  server.stop();
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.closing(), (std::pair<int, std::string>{1000, "observer ended"}));
}

// The owner's context ending (the daemon closing) ends an observer that
// waits on a connection at once, production limits notwithstanding.
TEST_F(CodexObserverTest, OwnerCancellationEndsTheObserver) {
  add(makeSession("s1", work.string()));
  std::promise<void> connected;
  FakeAppServer server(socketPath, [&](Protocol::socket socket, FakeAppServer& app) {
    ServerSocket ws = FakeAppServer::upgrade(std::move(socket));
    app.receive(ws);
    connected.set_value();
    app.receiveUntilClosed(ws);
  });
  CodexObserverOptions production;
  production.socketPath = socketPath;
  const Context ctx = Context::withCancel(Context::background());
  auto observer = std::async(std::launch::async, [&] { return observe("s1", production, ctx); });
  ASSERT_EQ(connected.get_future().wait_for(5s), std::future_status::ready);
  const auto start = Clock::now();
  ctx.cancel();
  ASSERT_EQ(observer.wait_for(3s), std::future_status::ready);
  EXPECT_FALSE(observer.get());
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace orvane::taskdaemon
