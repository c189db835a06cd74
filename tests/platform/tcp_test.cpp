#include "platform/tcp.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LoopbackAddress, OnlyLoopbackLiteralsCount) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true}, {"127.255.0.9", true}, {"::1", true},       {"::ffff:127.0.0.2", true},
      {"10.0.0.1", false}, {"0.0.0.0", false},    {"::", false},       {"localhost", false},
      {"", false},         {"128.0.0.1", false},  {"[::1]", false},    {"::ffff:10.0.0.1", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(isLoopbackAddress(host), loopback) << host;
}

TEST(TcpListener, BindsLoopbackOnlyWithGoLikeErrors) {
  const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
      {{"0.0.0.0", "0"}, "listen tcp 0.0.0.0:0: 0.0.0.0 is not a loopback address"},
      {{"192.168.1.1", "0"}, "listen tcp 192.168.1.1:0: 192.168.1.1 is not a loopback address"},
      {{"127.0.0.1", "70000"}, "listen tcp 127.0.0.1:70000: address 70000: invalid port"},
      {{"127.0.0.1", "x"}, "listen tcp 127.0.0.1:x: address x: invalid port"},
      {{"example.com", "0"}, "listen tcp example.com:0: invalid address"},
  };
  for (const auto& [hostPort, message] : refused) {
    const auto listener = TcpListener::listen(hostPort.first, hostPort.second);
    ASSERT_FALSE(listener) << message;
    EXPECT_EQ(listener.error().message(), message);
  }

  auto first = TcpListener::listen().value();
  EXPECT_NE(first.port(), 0);
  EXPECT_EQ(first.address(), "127.0.0.1:" + std::to_string(first.port()));
  const auto taken = TcpListener::listen("localhost", std::to_string(first.port()));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": bind: address already in use");
  EXPECT_EQ(taken.error().errnum(), EADDRINUSE);
}

TEST(TcpListener, AcceptsADialledConnectionByName) {
  auto listener = TcpListener::listen().value();
  const Context ctx = Context::withTimeout(Context::background(), 10s);
  auto client = dialTcp("localhost:" + std::to_string(listener.port()), ctx, Clock::now() + 5s);
  ASSERT_TRUE(client) << client.error().message();
  auto server = listener.accept(ctx);
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE(sendAll(client->get(), "ping\n"));
  const auto line = readLine(server->get(), {.cap = 64, .deadline = Clock::now() + 5s, .chunk = 64});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line, "ping\n");
}

TEST(TcpListener, CloseAndContextEndWakeABlockedAccept) {
  auto listener = TcpListener::listen().value();
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    listener.close();
  });
  const auto closed = listener.accept();
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is(errClosed()));

  auto other = TcpListener::listen().value();
  const auto ended = other.accept(Context::withTimeout(Context::background(), 20ms));
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(errDeadlineExceeded()));
}

TEST(DialTcp, ReportsRefusalAndBadAddressesAsGoDoes) {
  std::string address;
  {
    const auto gone = TcpListener::listen().value();
    address = gone.address();
  }
  const auto refused = dialTcp(address, Context(), Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "dial tcp " + address + ": connect: connection refused");
  EXPECT_EQ(refused.error().errnum(), ECONNREFUSED);

  const auto noPort = dialTcp("127.0.0.1", Context(), Clock::now() + 5s);
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().message(), "dial tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

}  // namespace
}  // namespace orvane::platform
