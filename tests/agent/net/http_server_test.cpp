// The router's HTTP server against raw loopback clients: connections that
// go quiet or stop reading are let go.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "agent/net/http_server.h"
#include "platform/unique_fd.h"
#include "support/raw_client.h"

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until the peer closes; false when it is still open at `limit`.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[65536];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

struct Running {
  explicit Running(HttpServer::Handler handler, std::chrono::milliseconds idle, std::chrono::milliseconds write)
      : server(std::move(handler), 5s, idle, write) {
    address = server.listen("127.0.0.1", "0").value();
    server.serve(nullptr);
  }
  ~Running() { (void)server.shutdown(Clock::now() + 2s); }
  HttpServer server;
  std::string address;
};

TEST(HttpServerTest, ClosesAKeptAliveConnectionThatStaysQuiet) {
  Running running([](ServerRequest&, ResponseWriter& writer) { writer.write("ok"); }, 300ms, 0ms);
  UniqueFd client = testing::connectLoopback(running.address);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto start = Clock::now();
  EXPECT_TRUE(closedWithin(client.get(), 5s));
  EXPECT_GE(Clock::now() - start, 250ms);
}

TEST(HttpServerTest, AReaderThatStopsReadingEndsTheResponse) {
  std::promise<bool> written;
  Running running(
      [&written](ServerRequest&, ResponseWriter& writer) {
        const std::string chunk(64 * 1024, 'x');
        bool ok = true;
        for (int i = 0; i < 1024 && ok; ++i) ok = writer.write(chunk) && writer.flush();
        written.set_value(ok);
      },
      60s, 300ms);
  UniqueFd client = testing::connectLoopback(running.address);
  const int small = 4096;
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  auto outcome = written.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready) << "the handler is still blocked writing";
  EXPECT_FALSE(outcome.get());
}

}  // namespace
}  // namespace orvane::net
