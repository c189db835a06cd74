#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "common/context.h"
#include "platform/folders.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void writeAll(int fd, std::string_view text) { ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())); }

class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) savedRuntime_ = old;
    runtime_ = temp_.path() / "runtime";
    std::filesystem::create_directory(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    endpoint_ = R"(\\.\pipe\Test-)" + std::to_string(std::random_device{}());
  }
  void TearDown() override {
    if (savedRuntime_) ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }

  static Context withTimeout() { return Context::withTimeout(Context::background(), 10s); }

  orvane::testing::TempDir temp_;
  std::filesystem::path runtime_;
  std::string endpoint_;
  std::optional<std::string> savedRuntime_;
};

TEST_F(LocalSocketTest, EndpointToSocketPath) {
  const std::string dir = (runtime_ / "orvane").string();
  const struct {
    std::string endpoint, expected;
  } cases[] = {
      {R"(\\.\pipe\Orvane)", dir + "/Orvane.sock"},
      {R"(\\.\PIPE\Orvane)", dir + "/Orvane.sock"},
      {"Plain", dir + "/Plain.sock"},
      {R"(\\.\pipe\../escape)", dir + "/.._escape.sock"},
      {"/abs/path/x.sock", "/abs/path/x.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(socketPathForEndpoint(c.endpoint), c.expected) << c.endpoint;

  // Under another environment's runtime folder (a child's).
  const std::string elsewhere = "/other/run";
  for (const auto& c : cases) {
    std::string expected = c.expected;
    if (expected.starts_with(dir)) expected = elsewhere + "/orvane" + expected.substr(dir.size());
    EXPECT_EQ(socketPathForEndpoint(c.endpoint, elsewhere), expected) << c.endpoint;
  }
}

TEST_F(LocalSocketTest, RoundTripAndPrivateFolder) {
  auto listener = LocalListener::listen(endpoint_);
  ASSERT_TRUE(listener) << listener.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((runtime_ / "orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto client = std::async(std::launch::async, [&] {
    auto fd = connectLocal(endpoint_, withTimeout());
    if (!fd) return "connect: " + fd.error().message();
    writeAll(fd->get(), "ping\n");
    return readLine(fd->get());
  });
  auto peer = listener->accept(withTimeout());
  ASSERT_TRUE(peer) << peer.error().message();
  EXPECT_EQ(readLine(peer->get()), "ping");
  writeAll(peer->get(), "pong\n");
  EXPECT_EQ(client.get(), "pong");
}

TEST_F(LocalSocketTest, SecondListenerFailsAndLeavesTheFirstServing) {
  auto first = LocalListener::listen(endpoint_);
  ASSERT_TRUE(first) << first.error().message();
  const auto second = LocalListener::listen(endpoint_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "create named pipe " + endpoint_ + ": another daemon is serving it");

  auto fd = connectLocal(endpoint_, withTimeout());
  ASSERT_TRUE(fd) << fd.error().message();
  EXPECT_TRUE(first->accept(withTimeout()));
}

TEST_F(LocalSocketTest, StaleSocketIsReplacedByTheNextServer) {
  const std::string path = socketPathForEndpoint(endpoint_);
  std::filesystem::create_directory(runtime_ / "orvane");
  std::filesystem::permissions(runtime_ / "orvane", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  {
    // A server that went away without cleaning up.
    const UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  const auto refused = connectLocal(endpoint_, withTimeout());
  ASSERT_FALSE(refused);
  // It reads as nobody serving the name, as a missing socket does.
  EXPECT_EQ(refused.error().message(), "open " + endpoint_ + ": no such file or directory");
  EXPECT_TRUE(refused.error().isNotExist());

  auto listener = LocalListener::listen(endpoint_);
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_TRUE(connectLocal(endpoint_, withTimeout()));
}

TEST_F(LocalSocketTest, NobodyServingFailsAtOnce) {
  // A long deadline: the answer must not wait for it.
  const auto ctx = Context::withTimeout(Context::background(), 60s);
  const auto fd = connectLocal(endpoint_, ctx);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "open " + endpoint_ + ": no such file or directory");
  EXPECT_FALSE(ctx.done());
}

TEST_F(LocalSocketTest, CloseStopsServingAndFreesTheName) {
  auto listener = LocalListener::listen(endpoint_);
  ASSERT_TRUE(listener) << listener.error().message();
  listener->close();
  EXPECT_TRUE(listener->accept(withTimeout()).error().is(errClosed()));
  EXPECT_TRUE(connectLocal(endpoint_, withTimeout()).error().isNotExist());
  auto next = LocalListener::listen(endpoint_);
  ASSERT_TRUE(next) << next.error().message();
}

TEST_F(LocalSocketTest, AcceptWakesOnCancelAndOnClose) {
  auto listener = LocalListener::listen(endpoint_);
  ASSERT_TRUE(listener) << listener.error().message();

  const auto ctx = Context::withCancel(Context::background());
  auto canceled = std::async(std::launch::async, [&] { return listener->accept(ctx); });
  std::this_thread::sleep_for(20ms);
  ctx.cancel();
  ASSERT_EQ(canceled.wait_for(10s), std::future_status::ready);
  const auto first = canceled.get();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(errCanceled()));

  auto closed = std::async(std::launch::async, [&] { return listener->accept(Context::background()); });
  std::this_thread::sleep_for(20ms);
  listener->close();
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  const auto second = closed.get();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(errClosed()));
}

TEST_F(LocalSocketTest, PeerOfAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // An absolute endpoint in a folder the other user can reach, so that only
  // the peer check stands in its way.
  const auto dir = temp_.path() / "shared";
  const std::string endpoint = (dir / "peer.sock").string();
  auto listener = LocalListener::listen(endpoint);
  ASSERT_TRUE(listener) << listener.error().message();
  for (const auto& folder : {temp_.path(), dir})
    std::filesystem::permissions(folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  ::chmod(endpoint.c_str(), 0666);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 dropped by the server, 2 could not connect, 3 got data.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, endpoint.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    char c;
    ::_exit(::read(fd, &c, 1) == 0 ? 0 : 3);
  }

  auto accepted = std::async(std::launch::async, [&] { return listener->accept(withTimeout()); });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not dropped";

  // The accept is still waiting; a peer of our own uid is returned.
  auto own = connectLocal(endpoint, withTimeout());
  ASSERT_TRUE(own) << own.error().message();
  auto peer = accepted.get();
  ASSERT_TRUE(peer) << peer.error().message();
  ucred cred{};
  socklen_t size = sizeof cred;
  ASSERT_EQ(::getsockopt(peer->get(), SOL_SOCKET, SO_PEERCRED, &cred, &size), 0);
  EXPECT_EQ(cred.pid, ::getpid());
}

}  // namespace
}  // namespace orvane::platform
