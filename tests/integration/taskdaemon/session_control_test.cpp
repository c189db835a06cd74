// Session control inside the daemon: the control leases (on an injected
// clock), attach information, input, resize, stop, the status check and
// rename, against scripted session hosts and a fake host protocol peer.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/sessions/session_leases.h"
#include "common/gofmt.h"
#include "platform/unique_fd.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

UniqueFd loopbackListener(int& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd.get(), 16), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback port where nobody listens any more.
std::string refusingEndpoint() {
  int port = 0;
  (void)loopbackListener(port);
  return "127.0.0.1:" + std::to_string(port);
}

// The host's side of the control protocol: answers the first line of each
// connection with `answer` (nothing when it gives nullopt) and keeps every
// byte each connection sent until the peer closed it.
class FakeHost {
 public:
  explicit FakeHost(std::function<std::optional<std::string>(const std::string&)> answer)
      : answer_(std::move(answer)) {
    listener_ = loopbackListener(port_);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeHost() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    accepter_.join();
    for (std::thread& t : connections_) t.join();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the connections sent, in the order they ended (within 5 s).
  std::vector<std::string> received(std::size_t atLeast) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 5s, [&] { return received_.size() >= atLeast; });
    return received_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { serve(UniqueFd(fd)); });
    }
  }
  void serve(UniqueFd fd) {
    std::string data;
    bool answered = false;
    char buffer[4096];
    while (!stop_) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (const auto nl = data.find('\n'); !answered && nl != std::string::npos) {
        answered = true;
        if (const auto reply = answer_(data.substr(0, nl))) {
          (void)::send(fd.get(), reply->data(), reply->size(), MSG_NOSIGNAL);
        }
      }
    }
    const std::lock_guard lock(mu_);
    received_.push_back(data);
    changed_.notify_all();
  }

  std::function<std::optional<std::string>(const std::string&)> answer_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread accepter_;
  std::vector<std::thread> connections_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
};

class SessionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "work");
    testing::writeFile(cache, "{}");
    // The host reads its token, announces the endpoint the test chose for
    // its session and then either turns into an unrelated program ("detach")
    // or waits on a tree of children that ignore SIGINT, ignoring STOP.
    const std::string d = dir.path().string();
    const fs::path host = dir.path() / "orvane-session-host";
    testing::writeFile(host, "#!/bin/bash\n"
                             // The host's own name first on its command line, as a real host has it.
                             "[ -z \"$HOST_NAMED\" ] && HOST_NAMED=1 exec -a \"$0\" /bin/bash \"$0\" \"$@\"\n"
                             "read -r token\n"
                             "while [ $# -gt 0 ]; do [ \"$1\" = --session-id ] && sid=$2; shift; done\n"
                             "addr=$(cat \"" + d + "/endpoint-$sid\")\n"
                             "printf '{\"address\":\"%s\",\"token\":\"%s\"}\\n' \"$addr\" \"$token\"\n"
                             "exec >/dev/null\n"
                             "[ -e \"" + d + "/detach-$sid\" ] && exec sleep 300\n"
                             "trap '' INT TERM\n"
                             "sleep 300 & sleep 300 &\n"
                             "echo \"$$ $(jobs -p | tr '\\n' ' ')\" > \"" + d + "/tree-$sid\"\n"
                             "wait\n");
    fs::permissions(host, fs::perms::owner_all);
    ServerOptions options;
    options.sessions.runtimePaths = [host] {
      return TrustedRuntimePaths{canonicalRuntimePath(ORVANE_AGENT_BIN), canonicalRuntimePath(host), std::nullopt};
    };
    options.sessions.leaseClock = [this] { return std::chrono::steady_clock::now() + skew.load(); };
    auto made = Server::newWithVersion(dir.path() / "state", nullptr, "9.9.9", std::move(options));
    ASSERT_TRUE(made) << made.error().message();
    server = *made;
  }

  // Ends whatever hosts are left, so that their waiters let the sessions go.
  void TearDown() override {
    if (!server) return;
    for (const pid_t pid : hosts) {
      if (platform::isProcessAlive(pid)) (void)platform::killProcessTree(pid);
    }
    (void)server->close();
    const std::weak_ptr<Sessions> sessions = server->sessions().weak_from_this();
    server.reset();
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!sessions.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sessions.expired()) << "a session host outlived its test";
  }

  Session start(const std::string& id, const std::string& endpoint, bool detach = false) {
    testing::writeFile(dir.path() / ("endpoint-" + id), endpoint);
    if (detach) testing::writeFile(dir.path() / ("detach-" + id), "");
    SessionSpec s;
    s.sessionId = id;
    s.agentId = "agent-x";
    s.name = "Session " + id;
    s.workingDirectory = (dir.path() / "work").string();
    s.workerPath = (dir.path() / "orvane-session-host").string();
    s.program = ORVANE_AGENT_BIN;
    s.args = {"profile", "--agent", "agent-x", "--operation", "start", "--cache-file", cache.string()};
    auto started = server->sessions().startSession(s);
    EXPECT_TRUE(started) << (started ? "" : started.error().message());
    if (started) hosts.push_back(static_cast<pid_t>(started->pid));
    return started.value_or(Session{});
  }

  Response ask(std::string action, std::string sessionId) {
    Request request;
    request.version = kProtocolVersion;
    request.action = std::move(action);
    request.sessionId = std::move(sessionId);
    return server->handle(request);
  }

  std::string errorOf(const Result<Session>& result) { return result ? "" : result.error().message(); }
  std::string errorOf(const Status& result) { return result ? "" : result.error().message(); }

  testing::TempDir dir;
  fs::path cache = dir.path() / "runtime-cache.json";
  std::atomic<std::chrono::milliseconds> skew = 0ms;
  std::shared_ptr<Server> server;
  std::vector<pid_t> hosts;
};

TEST_F(SessionControlTest, LeasesOfTwoWindows) {
  start("s", refusingEndpoint(), true);
  const auto lease = kSessionControlLease;

  // A: a terminal; B takes over as an app.
  auto a = server->sessions().acquireSessionControl("s", "A", "terminal", lease);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->attached);
  EXPECT_EQ(a->attachmentKind, "terminal");
  auto b = server->sessions().acquireSessionControl("s", "B", "app", lease);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->attached);
  EXPECT_EQ(b->attachmentKind, "app");
  EXPECT_EQ(errorOf(server->sessions().heartbeatSessionControl("s", "A", lease)), "会话已在其他窗口打开");
  auto released = server->sessions().releaseSessionControl("s", "A");
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->attached);
  EXPECT_EQ(released->attachmentKind, "app");
  EXPECT_TRUE(server->sessions().sessionControlOwned("s", "B"));
  EXPECT_FALSE(server->sessions().sessionControlOwned("s", "A"));

  // Kinds other than exactly "app" or "terminal" record "app"; the
  // identifier is trimmed and compared exactly afterwards.
  const struct {
    std::string kind;
    std::string recorded;
  } kinds[] = {{"terminal", "terminal"}, {"Terminal", "app"}, {"", "app"}, {"tty", "app"}};
  for (const auto& k : kinds) {
    auto got = server->sessions().acquireSessionControl("s", " C ", k.kind, lease);
    ASSERT_TRUE(got) << k.kind;
    EXPECT_EQ(got->attachmentKind, k.recorded) << k.kind;
  }
  EXPECT_EQ(errorOf(server->sessions().heartbeatSessionControl("s", " C ", lease)), "会话已在其他窗口打开");
  EXPECT_EQ(errorOf(server->sessions().heartbeatSessionControl("s", "", lease)), "会话已在其他窗口打开");
  EXPECT_TRUE(server->sessions().heartbeatSessionControl("s", "C", lease));
  EXPECT_EQ(errorOf(server->sessions().acquireSessionControl("s", "  ", "app", lease)), "attachment id is required");
  EXPECT_EQ(errorOf(server->sessions().acquireSessionControl("none", "C", "app", lease)), "session not found");
  EXPECT_EQ(errorOf(server->sessions().heartbeatSessionControl("none", "C", lease)), "session not found");
  EXPECT_EQ(errorOf(server->sessions().releaseSessionControl("none", "C")), "session not found");

  // Release by the holder clears the lease.
  auto cleared = server->sessions().releaseSessionControl("s", "C");
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->attached);
  EXPECT_EQ(cleared->attachmentKind, "");
}

TEST_F(SessionControlTest, ALeaseExpiresWithoutHeartbeats) {
  start("s", refusingEndpoint(), true);
  ASSERT_TRUE(server->sessions().acquireSessionControl("s", "A", "terminal", kSessionControlLease));
  skew = 5900ms;
  // A heartbeat in time renews the lease for another 6 s.
  ASSERT_TRUE(server->sessions().heartbeatSessionControl("s", "A", kSessionControlLease));
  skew = 11800ms;
  EXPECT_TRUE(server->sessions().rawSession("s")->attached);
  EXPECT_TRUE(server->sessions().sessionControlOwned("s", "A"));
  skew = 12100ms;
  EXPECT_FALSE(server->sessions().rawSession("s")->attached);
  EXPECT_FALSE(server->sessions().sessionControlOwned("s", "A"));
  EXPECT_EQ(errorOf(server->sessions().heartbeatSessionControl("s", "A", kSessionControlLease)), "会话控制权已失效，请重新打开");
  // Cleared: the next heartbeat no longer names the holder.
  EXPECT_EQ(errorOf(server->sessions().heartbeatSessionControl("s", "A", kSessionControlLease)), "会话已在其他窗口打开");
  auto again = server->sessions().acquireSessionControl("s", "A", "terminal", kSessionControlLease);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->attached);

  // A stream's lease has no deadline; a heartbeat gives it one.
  ASSERT_TRUE(server->sessions().acquireSessionControl("s", "stream", "app", 0ms));
  skew = 1h;
  EXPECT_TRUE(server->sessions().sessionControlOwned("s", "stream"));
  ASSERT_TRUE(server->sessions().heartbeatSessionControl("s", "stream", kSessionControlLease));
  skew = 1h + 7s;
  EXPECT_FALSE(server->sessions().sessionControlOwned("s", "stream"));
}

TEST_F(SessionControlTest, AttachInfoChecksTheHost) {
  const std::string dead = refusingEndpoint();
  start("dead", dead, true);
  const std::string error = errorOf(server->sessions().sessionAttachInfo("dead"));
  EXPECT_TRUE(error.starts_with("session terminal is unavailable: dial tcp " + dead + ": connect: ")) << error;
  EXPECT_EQ(server->sessions().rawSession("dead")->status, "running");

  FakeHost ended([](const std::string&) { return R"({"cursor":7,"bootstrap":"","exited":true})"; });
  start("ended", ended.endpoint(), true);
  ASSERT_TRUE(server->sessions().acquireSessionControl("ended", "A", "app", kSessionControlLease));
  EXPECT_EQ(errorOf(server->sessions().sessionAttachInfo("ended")), "session is not running (status: exited)");
  const auto marked = server->sessions().rawSession("ended");
  EXPECT_EQ(marked->status, "exited");
  EXPECT_EQ(marked->pid, 0);
  EXPECT_FALSE(marked->attached);
  EXPECT_EQ(errorOf(server->sessions().sessionAttachInfo("ended")), "session is not running (status: exited)");
  EXPECT_EQ(errorOf(server->sessions().acquireSessionControl("ended", "A", "app", kSessionControlLease)),
            "session is not running (status: exited)");

  FakeHost live([](const std::string&) { return R"({"cursor":7,"bootstrap":"","exited":false})"; });
  const Session running = start("live", live.endpoint(), true);
  const Response reply = ask("session_attach_info", "live");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.attach->dump(), json::Value({{"endpoint", live.endpoint()}, {"token", running.token}}).dump());
  EXPECT_EQ((*reply.session)["status"], "running");
  EXPECT_EQ(ask("session_attach_info", "x").error, "session not found");
}

TEST_F(SessionControlTest, TheStatusCheckMarksAGoneHostExited) {
  start("refused", refusingEndpoint(), true);
  auto checked = server->sessions().sessionStatus("refused");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status, "exited");
  EXPECT_EQ(checked->pid, 0);
  EXPECT_FALSE(checked->stoppedAt.empty());

  // A host that accepts but stays silent past 750 ms is not taken as gone.
  FakeHost silent([](const std::string&) { return std::nullopt; });
  start("silent", silent.endpoint(), true);
  const auto begun = std::chrono::steady_clock::now();
  auto slow = server->sessions().sessionStatus("silent");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, "running");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);

  FakeHost ended([](const std::string&) { return R"({"exited":true})"; });
  start("ended", ended.endpoint(), true);
  EXPECT_EQ(server->sessions().sessionStatus("ended")->status, "exited");
  EXPECT_EQ(errorOf(server->sessions().sessionStatus("none")), "session not found");
}

TEST_F(SessionControlTest, InputReachesTheHostOnlyFromTheController) {
  FakeHost host([](const std::string&) { return std::nullopt; });
  const Session s = start("s", host.endpoint(), true);
  EXPECT_EQ(errorOf(server->sessions().writeSession("s", "A", "aGk=")), "会话当前没有活动窗口，请重新打开");
  ASSERT_TRUE(server->sessions().acquireSessionControl("s", "A", "terminal", kSessionControlLease));
  ASSERT_TRUE(server->sessions().writeSession("s", " A ", "aGk="));
  EXPECT_EQ(host.received(1).at(0), "ORVANE " + s.token + "\nhi");

  const struct {
    std::string attachment;
    std::string data;
    std::string error;
  } refusals[] = {
      {"B", "aGk=", "该会话当前正在另一个窗口中操作"},
      {"  ", "aGk=", "会话窗口未登记"},
      {"A", "not base64!", "illegal base64 data at input byte 3"},
  };
  for (const auto& r : refusals) EXPECT_EQ(errorOf(server->sessions().writeSession("s", r.attachment, r.data)), r.error);
  EXPECT_EQ(errorOf(server->sessions().writeSession("none", "A", "")), "session not found");

  ASSERT_TRUE(server->sessions().resizeSession("s", 0, 0));
  ASSERT_TRUE(server->sessions().resizeSession("s", 132, 43));
  const auto lines = host.received(4);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ORVANE " + s.token + " RESIZE 0 0\n"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ORVANE " + s.token + " RESIZE 132 43\n"), lines.end());
  EXPECT_EQ(errorOf(server->sessions().resizeSession("none", 1, 1)), "session not found");

  // An expired lease is cleared by the write.
  skew = 7s;
  EXPECT_EQ(errorOf(server->sessions().writeSession("s", "A", "aGk=")), "会话当前没有活动窗口，请重新打开");
  skew = 0ms;
  EXPECT_FALSE(server->sessions().sessionControlOwned("s", "A"));

  server->sessions().markSessionExited("s");
  EXPECT_EQ(errorOf(server->sessions().writeSession("s", "A", "aGk=")), "session is not running");
}

// The host ignores STOP and its children ignore SIGINT: after 5 s the
// verified tree kill ends all of them. A host whose process has become
// another program is refused and its session stays "stopping".
TEST_F(SessionControlTest, StopEndsTheVerifiedTreeAndRefusesAnUnverifiedOne) {
  FakeHost host([](const std::string&) { return std::nullopt; });
  const Session tree = start("tree", host.endpoint());
  const Session other = start("other", refusingEndpoint(), true);
  std::vector<pid_t> members;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(dir.path() / "tree-tree") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::istringstream in(testing::readFile(dir.path() / "tree-tree"));
  for (pid_t pid = 0; in >> pid;) members.push_back(pid);
  ASSERT_EQ(members.size(), 3u);
  ASSERT_TRUE(server->sessions().acquireSessionControl("tree", "A", "app", 0ms));
  // "detach" hosts exec into sleep: wait until that has happened.
  while (platform::readProcessArgv(static_cast<pid_t>(other.pid)).value_or(std::vector<std::string>{}).size() != 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }

  auto stopping = std::async(std::launch::async, [this] { return server->sessions().stopSession("other"); });
  auto stopped = server->sessions().stopSession("tree");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_EQ(stopped->pid, 0);
  EXPECT_FALSE(stopped->stoppedAt.empty());
  EXPECT_FALSE(server->sessions().sessionControlOwned("tree", "A"));
  EXPECT_EQ(host.received(1).at(0), "ORVANE " + tree.token + " STOP\n");
  for (const pid_t pid : members) EXPECT_FALSE(platform::isProcessAlive(pid)) << pid;

  const auto refused = stopping.get();
  EXPECT_EQ(errorOf(refused), sprintf("could not stop session process tree: refusing to terminate PID %d because it "
                                      "is not verified as session %q",
                                      other.pid, "other"));
  EXPECT_EQ(server->sessions().rawSession("other")->status, "stopping");
  EXPECT_TRUE(platform::isProcessAlive(static_cast<pid_t>(other.pid)));

  // Stopping an ended session answers its record.
  auto again = server->sessions().stopSession("tree");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, "stopped");
  EXPECT_EQ(errorOf(server->sessions().stopSession("none")), "session not found");
}

TEST_F(SessionControlTest, RenameLimits) {
  start("s", refusingEndpoint(), true);
  std::string chinese;
  for (int i = 0; i < 120; ++i) chinese += "会";
  auto renamed = server->sessions().renameSession("s", "  " + chinese + "\t");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->name, chinese);
  EXPECT_TRUE(renamed->nameCustomized);
  EXPECT_EQ(errorOf(server->sessions().renameSession("s", chinese + "会")), "session name is too long");
  EXPECT_EQ(errorOf(server->sessions().renameSession("s", "   ")), "session name is required");
  EXPECT_EQ(errorOf(server->sessions().renameSession("none", "x")), "session not found");
  // The stored record is answered, without the lease view.
  ASSERT_TRUE(server->sessions().acquireSessionControl("s", "A", "app", kSessionControlLease));
  auto plain = server->sessions().renameSession("s", "Plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->attached);
  EXPECT_TRUE(server->sessions().rawSession("s")->attached);
  EXPECT_EQ(server->sessions().rawSession("s")->name, "Plain");
}

}  // namespace
}  // namespace orvane::taskdaemon
