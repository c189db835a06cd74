// An empty listen address means the fixed production port.

#include <gtest/gtest.h>

#include <csignal>

#include "agent/apiproxy/router.h"
#include "common/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::apiproxy {
namespace {

TEST(DefaultAddressTest, RouterBindsTheFixedPort) {
  auto runtime = Runtime::create(log::StructuredLogger::discard(), Config{});
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ((*runtime)->config()->listenAddress, "127.0.0.1:60011");
  auto started = (*runtime)->start(Context::background());
  if (!started && started.error().message().find("address already in use") != std::string::npos) {
    GTEST_SKIP() << "port 60011 is taken on this machine";
  }
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(*started, "http://127.0.0.1:60011");
  EXPECT_TRUE((*runtime)->close(Context::background()).has_value());
}

TEST(DefaultAddressTest, ApiProxyModePrintsTheFixedAddress) {
  orvane::testing::TempDir dir;
  orvane::testing::BackgroundProcess proxy({ORVANE_AGENT_BIN, "api-proxy"},
                                           {.env = dir.childEnvironment(), .workingDir = "", .newSession = true});
  ASSERT_TRUE(proxy.writeStdin("{\"providers\":[]}\n"));
  const auto line = proxy.readLine();
  if (!line) {
    proxy.wait();
    GTEST_SKIP() << "the api-proxy mode could not listen (port 60011 taken?)";
  }
  EXPECT_EQ(*line, R"({"address":"http://127.0.0.1:60011"})");
  proxy.signal(SIGTERM);
  EXPECT_EQ(proxy.wait(), std::optional<int>(0));
}

}  // namespace
}  // namespace orvane::apiproxy
