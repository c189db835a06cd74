#include "agent/installproxy/tunnel_dialer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/installproxy/tunnel_stream.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include "support/fake_tunnel_worker.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;

const std::string kWorkerHost = "abcdefghij01234567." + std::string(kWorkerDomain);

// A loopback TCP server that echoes what it gets.
class EchoServer {
 public:
  EchoServer() : listener_(*platform::TcpListener::listen("127.0.0.1", "0")) {
    thread_ = std::thread([this] {
      while (auto connection = listener_.accept()) {
        char buffer[4096];
        while (auto n = platform::readSome(connection->get(), buffer)) {
          if (*n == 0 || !platform::writeAll(connection->get(), std::string_view(buffer, *n))) break;
        }
      }
    });
  }
  ~EchoServer() {
    listener_.close();
    thread_.join();
  }
  std::uint16_t port() const {
    const std::string address = listener_.address();
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  }

 private:
  platform::TcpListener listener_;
  std::thread thread_;
};

struct DialerFixture {
  testing::TempDir cache;
  std::mutex mu;
  std::vector<std::string> routed;
  std::vector<std::string> resolved{"127.0.0.1"};

  // Edges in `working` and the worker's own name lead to the worker; any
  // other address to a closed port.
  DialerNetwork network(std::uint16_t workerPort, std::vector<std::string> working) {
    DialerNetwork n;
    n.route = [this, workerPort, working](const std::string& address, std::uint16_t) {
      std::lock_guard lock(mu);
      routed.push_back(address);
      const bool good = address == kWorkerHost || address == "127.0.0.1" ||
                        std::find(working.begin(), working.end(), address) != working.end();
      return std::pair<std::string, std::uint16_t>{"127.0.0.1", good ? workerPort : std::uint16_t{1}};
    };
    n.lookup = [this](const Context&, const std::string&) -> Result<std::vector<std::string>> { return resolved; };
    n.selector.cacheDir = [this] { return cache.path(); };
    n.selector.networks = [] { return std::vector<std::string>{}; };
    return n;
  }
  std::vector<std::string> takeRouted() {
    std::lock_guard lock(mu);
    return std::exchange(routed, {});
  }
};

Config configWith(std::string_view worker) {
  const std::string document = R"({"worker":{"webSocketUrl":"wss://)" + kWorkerHost +
                               R"(/v1/tunnel","tokenEnv":"T")" + std::string(worker) +
                               R"(},"localAuth":{"secretEnv":"S"},"timeouts":{"dial":"30s","heartbeat":"1s"}})";
  auto config = parseConfig(document);
  EXPECT_TRUE(config) << config.error().message();
  return *config;
}

std::string roundTrip(TunnelConnection& connection, const std::string& text) {
  if (!connection.write(text)) return "write failed";
  std::string got;
  while (got.size() < text.size()) {
    std::string buffer(1024, '\0');
    auto n = connection.read(buffer);
    if (!n) return "read failed: " + n.error().message();
    got.append(buffer.data(), *n);
  }
  return got;
}

TEST(TunnelDialerTest, DialsThroughAMeasuredEdgeWithTheTunnelHeaders) {
  testing::FakeTunnelWorker worker(kWorkerHost);
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  EchoServer target;
  DialerFixture f;
  WebSocketDialer dialer("install-token-0123456789abcdef0123456789", configWith(R"(,"edgeAddresses":["8.8.8.1","8.8.8.2"])"),
                         log::StructuredLogger::discard(), f.network(worker.port(), {"8.8.8.2"}));
  auto connection = dialer.dial(Context::background(), "127.0.0.1", target.port());
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ(roundTrip(**connection, "hello through the tunnel"), "hello through the tunnel");
  EXPECT_GE(worker.probes(), 1);
  const auto handshakes = worker.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/v1/tunnel");
  EXPECT_EQ(handshakes[0].headers.at("Authorization"), "Bearer install-token-0123456789abcdef0123456789");
  EXPECT_EQ(handshakes[0].headers.at("X-Orvane-Target-Host"), "127.0.0.1");
  EXPECT_EQ(handshakes[0].headers.at("X-Orvane-Target-Port"), std::to_string(target.port()));
  (*connection)->close();
}

TEST(TunnelDialerTest, ARefusedHandshakeStopsAtOnce) {
  testing::FakeTunnelWorker worker(kWorkerHost, {.refuseStatus = 401});
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  DialerFixture f;
  WebSocketDialer dialer("token", configWith(R"(,"edgeAddresses":["8.8.8.1","8.8.8.2"])"), log::StructuredLogger::discard(),
                         f.network(worker.port(), {"8.8.8.1", "8.8.8.2"}));
  const auto connection = dialer.dial(Context::background(), "example.com", 443);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message(), "worker websocket handshake: HTTP 401: websocket: bad handshake");
  EXPECT_EQ(worker.handshakes().size(), 1u);
}

TEST(TunnelDialerTest, NothingMeasuredLeavesOneAttemptOnTheDnsPath) {
  testing::FakeTunnelWorker worker(kWorkerHost, {.probeMarker = false});
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  EchoServer target;
  DialerFixture f;
  WebSocketDialer dialer("token", configWith(R"(,"edgeAddresses":["8.8.8.1"])"), log::StructuredLogger::discard(),
                         f.network(worker.port(), {"8.8.8.1"}));
  auto connection = dialer.dial(Context::background(), "127.0.0.1", target.port());
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ(worker.handshakes().size(), 1u);
  const auto routed = f.takeRouted();
  ASSERT_FALSE(routed.empty());
  EXPECT_EQ(routed.back(), kWorkerHost);  // the handshake went the DNS way
  (*connection)->close();
}

TEST(TunnelDialerTest, ProbeAnswers) {
  const struct {
    testing::FakeTunnelWorker::Options options;
    std::string expected;
  } cases[] = {
      {{.probeBytes = 262144}, "ok"},
      {{.probeBytes = 262145}, "incomplete edge probe"},
      {{.probeBytes = 262143}, "incomplete edge probe"},
      {{.probeMarker = false}, "edge probe HTTP 200 or invalid response"},
  };
  for (const auto& c : cases) {
    testing::FakeTunnelWorker worker(kWorkerHost, c.options);
    const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
    DialerFixture f;
    WebSocketDialer dialer("token", configWith(R"(,"edgeAddresses":["8.8.8.1"])"), log::StructuredLogger::discard(),
                           f.network(worker.port(), {"8.8.8.1"}));
    const auto elapsed = dialer.probeEdge(Context::withTimeout(Context::background(), 4s), "8.8.8.1");
    EXPECT_EQ(elapsed ? "ok" : elapsed.error().message(), c.expected);
  }
}

TEST(TunnelDialerTest, TheDnsPathSkipsExcludedAddresses) {
  testing::FakeTunnelWorker worker(kWorkerHost);
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  EchoServer target;
  DialerFixture f;
  f.resolved = {"9.9.9.9", "8.8.4.4"};
  WebSocketDialer dialer("token", configWith(R"(,"edgePolicy":{"excluded":["9.9.9.0/24"]})"),
                         log::StructuredLogger::discard(), f.network(worker.port(), {"8.8.4.4"}));
  auto connection = dialer.dial(Context::background(), "127.0.0.1", target.port());
  ASSERT_TRUE(connection) << connection.error().message();
  for (const std::string& address : f.takeRouted()) EXPECT_NE(address, "9.9.9.9");
  (*connection)->close();

  f.resolved = {"9.9.9.9", "9.9.9.10"};
  const auto refused = dialer.dial(Context::background(), "127.0.0.1", target.port());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "worker websocket handshake: DNS returned no non-excluded installation ingress");
}

TEST(TunnelDialerTest, ARefusedEdgeIsLoggedAsRefused) {
  DialerFixture f;
  std::mutex mu;
  std::string lines;
  const log::StructuredLogger logger([&](std::string_view record) {
    std::lock_guard lock(mu);
    lines += record;
    return Status{};
  });
  // Nothing answers: neither the edge nor the worker's own name.
  WebSocketDialer dialer("token", configWith(R"(,"edgeAddresses":["8.8.8.1"])"), logger, f.network(1, {}));
  const auto refused = dialer.dial(Context::background(), "example.com", 443);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Connection refused"), std::string::npos) << refused.error().message();
  std::lock_guard lock(mu);
  EXPECT_NE(lines.find(R"("msg":"install edge connection failed","edgeAddress":"","dnsFallback":true,"error":"dial tcp)"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Connection refused"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("context canceled"), std::string::npos) << lines;
}

TEST(TunnelDialerTest, AttemptLimits) {
  EXPECT_EQ(tunnelAttemptLimit(12s, 30s, false), 7s);
  EXPECT_EQ(tunnelAttemptLimit(12s, 30s, true), 8s);
  EXPECT_EQ(tunnelAttemptLimit(6s, 30s, true), 6s);
  EXPECT_EQ(tunnelAttemptLimit(5s, 30s, false), std::nullopt);
  EXPECT_EQ(tunnelAttemptLimit(std::nullopt, 3s, false), 3s);
  EXPECT_EQ(tunnelAttemptLimit(std::nullopt, 30s, false), 8s);
}

TEST(TunnelDialerTest, AnIpv6TargetIsBracketedInTheStreamAddress) {
  testing::FakeTunnelWorker worker(kWorkerHost);
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  DialerFixture f;
  WebSocketDialer dialer("token", configWith(""), log::StructuredLogger::discard(), f.network(worker.port(), {}));
  auto connection = dialer.dial(Context::background(), "::1", 443);
  ASSERT_TRUE(connection) << connection.error().message();
  const auto* stream = dynamic_cast<TunnelStream*>(connection->get());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->remoteAddress(), "[::1]:443");
  (*connection)->close();
}

}  // namespace
}  // namespace orvane::installproxy
