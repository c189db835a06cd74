// The daemon keeps serving its owner when things around it go wrong: its
// router's port held by another program, a crowd of idle connections, a
// slow disk under concurrent writes. (A request over the limit: the daemon
// mode's raw-client table.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/tcp.h"
#include "support/fake_provider.h"
#include "support/raw_client.h"
#include "support/router_client.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::taskdaemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::testing::TempDir;
using orvane::testing::TestDaemon;
using orvane::testing::waitUntil;

json::Value ownList(const std::string& baseUrl) {
  return {{"providers",
           {{{"id", "own"}, {"name", "own"}, {"baseUrl", baseUrl}, {"apiKey", "sk-own"}, {"model", "m"},
             {"models", {"m"}}, {"enabled", true}}}}};
}

TEST(DaemonResilienceTest, ServesEverythingElseWhileItsRouterPortIsHeldAndStartsTheRouterOnceFree) {
  TempDir dir;
  TestDaemon daemon{ORVANE_AGENT_BIN, dir};
  auto holder = platform::TcpListener::listen("127.0.0.1", "0");
  ASSERT_TRUE(holder) << holder.error().message();
  const std::string address = holder->address();
  const std::string port = std::to_string(holder->port());
  daemon.env["ORVANE_API_ROUTER_ADDRESS"] = address;
  ASSERT_TRUE(daemon.start());

  for (const char* action : {"list", "session_list", "state_get"}) {
    const json::Value reply = daemon.ask({{"action", action}, {"key", "k"}});
    EXPECT_TRUE(reply.value("ok", false)) << action << ": " << reply.dump();
  }
  // Routing says what keeps it: the port and the program holding it (this
  // test).
  const std::string program = platform::executablePath().filename().string();
  for (const json::Value& request :
       {json::Value{{"action", "agent_proxy_status"}, {"agentId", "codex"}},
        json::Value{{"action", "agent_proxy_ensure"}, {"agentId", "codex"}, {"proxy", ownList("http://127.0.0.1:1")}},
        json::Value{{"action", "routing_snapshot"}, {"value", json::Value::object()}}}) {
    const json::Value reply = daemon.ask(request);
    EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
    const std::string error = reply.value("error", "");
    EXPECT_NE(error.find("port " + port), std::string::npos) << error;
    EXPECT_NE(error.find(program), std::string::npos) << error;
  }

  holder->close();
  orvane::testing::FakeProvider upstream;
  json::Value ensured;
  EXPECT_TRUE(waitUntil(
      [&] {
        ensured = daemon.ask(
            {{"action", "agent_proxy_ensure"}, {"agentId", "codex"}, {"proxy", ownList(upstream.baseURL())}});
        return ensured.value("ok", false);
      },
      10s, 100ms))
      << ensured.dump();
  EXPECT_EQ(ensured["value"].value("address", ""), "http://" + address);
  const auto reply = apiproxy::testing::call("http://" + address + "/agents/codex/v1/responses", "POST",
                                             R"({"model":"m","input":"hi"})",
                                             {{"Authorization", "Bearer ffuebf-ksxon"}});
  EXPECT_EQ(reply.status, 200) << reply.body << reply.error;
}

TEST(DaemonResilienceTest, AnIdleCrowdDoesNotKeepARequestWaiting) {
  TempDir dir;
  TestDaemon daemon{ORVANE_AGENT_BIN, dir};
  ASSERT_TRUE(daemon.start());
  std::vector<UniqueFd> crowd;
  for (int i = 0; i < 300; ++i) {
    crowd.push_back(orvane::testing::connectUnix(daemon.socketPath()));
    ASSERT_TRUE(crowd.back()) << i;
  }
  const auto started = Clock::now();
  const json::Value reply = daemon.ask({{"action", "list"}}, 10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
  std::cout << "answered behind 300 idle connections in " << took.count() << " ms\n";
  EXPECT_LT(took, 1s);
}

// Every commit waits 150 ms per fsync: writes queue and take longer, none
// is refused.
TEST(DaemonResilienceTest, ConcurrentWritesOnASlowDiskAllSucceed) {
  TempDir dir;
  TestDaemon daemon{ORVANE_AGENT_BIN, dir};
  daemon.env["LD_PRELOAD"] = ORVANE_SLOW_FSYNC;
  daemon.env["ORVANE_SLOW_FSYNC_MS"] = "150";
  ASSERT_TRUE(daemon.start());
  constexpr int kWriters = 40;
  std::vector<json::Value> replies(kWriters);
  std::vector<std::thread> writers;
  const auto started = Clock::now();
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      replies[i] = daemon.ask({{"action", "state_put"}, {"key", "slow-" + std::to_string(i)}, {"value", i}}, 120s);
    });
  }
  for (auto& writer : writers) writer.join();
  std::cout << kWriters << " writes on the slow disk took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_TRUE(replies[i].value("ok", false)) << i << ": " << replies[i].dump();
    const json::Value read = daemon.ask({{"action", "state_get"}, {"key", "slow-" + std::to_string(i)}}, 60s);
    EXPECT_EQ(read.value("value", json::Value()), json::Value(i)) << read.dump();
  }
}

}  // namespace
}  // namespace orvane::taskdaemon
