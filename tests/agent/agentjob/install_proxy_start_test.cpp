#include "agent/agentjob/install_proxy_start.h"

#include <gtest/gtest.h>

#include "platform/fd_io.h"
#include "platform/tcp.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;

installproxy::Config configListeningOn(const std::string& address) {
  auto config = installproxy::parseConfig(
      R"({"listenAddress":")" + address + R"(","worker":{"webSocketUrl":"wss://abcdefghij01234567.)" +
      std::string(installproxy::kWorkerDomain) + R"(/v1/tunnel","tokenEnv":"ORVANE_INSTALL_TOKEN"},)" +
      R"("localAuth":{"username":"job","secretEnv":"ORVANE_LOCAL_PROXY_SECRET"}})");
  EXPECT_TRUE(config) << config.error().message();
  return *config;
}

TEST(InstallProxyStartTest, ReadyAddressServesAndTheEndOfTheJobStopsIt) {
  const Context network = Context::withCancel(Context::background());
  auto proxy = standardInstallProxyStart()(network, configListeningOn("127.0.0.1:0"), "token", "0123456789abcdef",
                                           log::StructuredLogger::discard());
  ASSERT_TRUE(proxy) << proxy.error().message();
  auto fd = platform::dialTcp(proxy->address, Context::background());
  ASSERT_TRUE(fd);
  ASSERT_TRUE(platform::sendAll(fd->get(), "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\n\r\n"));
  std::string answer;
  char buffer[512];
  while (auto n = platform::readSome(fd->get(), buffer, Context::background(), std::chrono::steady_clock::now() + 10s)) {
    if (*n == 0) break;
    answer.append(buffer, *n);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 407 ")) << answer;  // the job's credential is required
  network.cancel();
  const auto ended = proxy->waitEnd(6s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

TEST(InstallProxyStartTest, AFailedStartIsTheProxysError) {
  auto taken = platform::TcpListener::listen("127.0.0.1", "0");
  ASSERT_TRUE(taken);
  const auto proxy = standardInstallProxyStart()(Context::background(), configListeningOn(taken->address()), "token",
                                                 "0123456789abcdef", log::StructuredLogger::discard());
  ASSERT_FALSE(proxy);
  EXPECT_TRUE(proxy.error().message().starts_with("listen on loopback proxy: ")) << proxy.error().message();
}

}  // namespace
}  // namespace orvane::agentjob
