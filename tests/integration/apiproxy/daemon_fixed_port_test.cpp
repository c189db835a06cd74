// Without an address setting the daemon's shared API router listens on the
// fixed production port.

#include <gtest/gtest.h>

#include "platform/tcp.h"
#include "support/fake_provider.h"
#include "support/router_client.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::taskdaemon {
namespace {

TEST(DaemonFixedPortTest, TheDaemonsRouterServesOnTheFixedPort) {
  if (!platform::TcpListener::listen("127.0.0.1", "60011")) GTEST_SKIP() << "port 60011 is taken on this machine";
  orvane::testing::TempDir dir;
  orvane::testing::TestDaemon daemon(ORVANE_AGENT_BIN, dir);
  daemon.env.erase("ORVANE_API_ROUTER_ADDRESS");
  ASSERT_TRUE(daemon.start());

  orvane::testing::FakeProvider upstream;
  const json::Value list{{"providers",
                          {{{"id", "own"}, {"name", "own"}, {"baseUrl", upstream.baseURL()}, {"apiKey", "sk-own"},
                            {"model", "m"}, {"models", {"m"}}, {"enabled", true}}}}};
  const json::Value ensured = daemon.ask({{"action", "agent_proxy_ensure"}, {"agentId", "codex"}, {"proxy", list}});
  ASSERT_TRUE(ensured.value("ok", false)) << ensured.dump();
  EXPECT_EQ(ensured["value"].value("address", ""), "http://127.0.0.1:60011");
  const auto reply = apiproxy::testing::call("http://127.0.0.1:60011/agents/codex/v1/responses", "POST",
                                             R"({"model":"m","input":"hi"})",
                                             {{"Authorization", "Bearer ffuebf-ksxon"}});
  EXPECT_EQ(reply.status, 200) << reply.body << reply.error;
  EXPECT_EQ(upstream.requestCount(), 1u);
}

}  // namespace
}  // namespace orvane::taskdaemon
