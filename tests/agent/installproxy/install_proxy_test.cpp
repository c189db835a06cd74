#include "agent/installproxy/install_proxy.h"

#include <gtest/gtest.h>

#include "agent/net/asio.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "agent/net/http_server.h"
#include "common/encoding.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include "support/fake_tunnel_worker.h"
#include "support/scoped_env.h"

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;

const std::string kSecret = "local-secret-0123456789";
const std::string kWorkerHost = "abcdefghij01234567." + std::string(kWorkerDomain);

std::string authorization(const std::string& user = "job", const std::string& secret = kSecret) {
  return "Proxy-Authorization: Basic " + encoding::base64StdEncode(user + ":" + secret) + "\r\n";
}

std::uint16_t portOf(const std::string& address) {
  return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// A TCP connection to a loopback target as a tunnel; it ends with the
// dial's context.
class DirectConnection final : public TunnelConnection {
 public:
  DirectConnection(UniqueFd fd, const Context& ctx)
      : fd_(std::move(fd)), ended_(ctx.onDone([fd = fd_.get()] { platform::shutdownBoth(fd); })) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    auto n = platform::readSome(fd_.get(), buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(errEOF());
    return *n;
  }
  Result<std::size_t> write(std::string_view bytes) override {
    if (auto sent = platform::sendAll(fd_.get(), bytes); !sent) return fail(sent.error());
    return bytes.size();
  }
  Status close() override {
    platform::shutdownBoth(fd_.get());
    return {};
  }

 private:
  UniqueFd fd_;
  Context::CallbackHandle ended_;
};

// Dials "host:port" by a table of loopback ports; anything else fails.
class TableDialer final : public TunnelDialer {
 public:
  std::map<std::string, std::uint16_t> ports;
  std::vector<std::string> dialed;
  std::mutex mu;

  Result<std::unique_ptr<TunnelConnection>> dial(const Context& ctx, const std::string& host,
                                                 std::uint16_t port) override {
    const std::string key = host + ":" + std::to_string(port);
    {
      std::lock_guard lock(mu);
      dialed.push_back(key);
    }
    const auto it = ports.find(key);
    if (it == ports.end()) return fail(Error("no route to " + key));
    auto fd = platform::dialTcp("127.0.0.1:" + std::to_string(it->second), ctx);
    if (!fd) return fail(fd.error());
    return std::unique_ptr<TunnelConnection>(std::make_unique<DirectConnection>(std::move(*fd), ctx));
  }
};

// An HTTP target that records request heads and answers "hello <path>".
struct Target {
  std::mutex mu;
  std::vector<std::string> heads;
  net::HttpServer server{[this](net::ServerRequest& request, net::ResponseWriter& writer) {
                           std::string head = request.method() + " " + request.target() + "\n";
                           for (const auto& f : request.headers().fields()) head += f.name + ": " + f.value + "\n";
                           std::string body;
                           request.readBody(1 << 20, body);
                           {
                             std::lock_guard lock(mu);
                             heads.push_back(head + "\n" + body);
                           }
                           if (request.rawPath() == "/slow") std::this_thread::sleep_for(1500ms);
                           writer.header().set("X-Target", "yes");
                           writer.writeHeader(201);
                           writer.write("hello " + request.rawPath());
                         },
                         5s};
  std::uint16_t port = 0;
  Target() {
    port = portOf(*server.listen("127.0.0.1", "0"));
    server.serve({});
  }
};

// An echo server that ends a connection on "bye".
struct Echo {
  platform::TcpListener listener = *platform::TcpListener::listen("127.0.0.1", "0");
  std::thread thread;
  Echo() {
    thread = std::thread([this] {
      while (auto connection = listener.accept()) {
        char buffer[4096];
        while (auto n = platform::readSome(connection->get(), buffer)) {
          const std::string_view got(buffer, *n);
          if (*n == 0 || got.find("bye") != std::string_view::npos) break;
          if (!platform::writeAll(connection->get(), got)) break;
        }
      }
    });
  }
  ~Echo() {
    listener.close();
    thread.join();
  }
  std::uint16_t port() const { return portOf(listener.address()); }
};

struct RunningProxy {
  Context ctx = Context::withCancel(Context::background());
  std::promise<std::string> bound;
  std::future<Status> result;
  std::string address;

  explicit RunningProxy(ProxyRun run) {
    run.ready = [this](const std::string& a) { bound.set_value(a); };
    result = std::async(std::launch::async, [this, run = std::move(run)]() mutable { return runProxy(ctx, std::move(run)); });
    auto ready = bound.get_future();
    if (ready.wait_for(10s) == std::future_status::ready) address = ready.get();
  }
  ~RunningProxy() {
    ctx.cancel();
    if (result.valid()) result.wait();
  }
};

Config proxyConfig(std::string_view timeouts = "") {
  const std::string document = R"({"listenAddress":"127.0.0.1:0","worker":{"webSocketUrl":"wss://)" + kWorkerHost +
                               R"(/v1/tunnel","tokenEnv":"T"},"localAuth":{"secretEnv":"S"}, "timeouts":{)" +
                               std::string(timeouts) + "}}";
  auto config = parseConfig(document);
  EXPECT_TRUE(config) << config.error().message();
  return *config;
}

// Sends raw bytes and reads until the proxy closes (or `until` shows up).
std::string roundTripRaw(const std::string& address, const std::string& bytes, std::string_view until = {}) {
  auto fd = platform::dialTcp(address, Context::background());
  if (!fd) return "dial failed";
  platform::sendAll(fd->get(), bytes);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    auto n = platform::readSome(fd->get(), buffer, Context::background(), deadline);
    if (!n || *n == 0) break;
    got.append(buffer, *n);
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string bodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST(ProxyTargetTest, Table) {
  const std::tuple<std::string_view, std::string_view, std::string> cases[] = {
      {"example.com", "http", "example.com:80"},
      {"example.com:443", "", "example.com:443"},
      {"example.com:0443", "", "example.com:443"},
      {"[::1]:443", "", "::1:443"},
      {" example.com :80", "", "example.com:80"},
      {"example.com", "", "target must contain a valid host and port"},
      {"[::1]", "http", "target must contain a valid host and port"},
      {"example.com:22", "", "target port must be 80 or 443"},
      {"example.com:0", "", "target port must be 80 or 443"},
      {"example.com:x", "", "target port must be 80 or 443"},
      {":443", "", "target port must be 80 or 443"},
      {"user@example.com:443", "", "target host is invalid"},
      {"a/b:443", "", "target host is invalid"},
  };
  for (const auto& [text, scheme, expected] : cases) {
    const auto target = parseTarget(text, scheme);
    EXPECT_EQ(target ? target->host + ":" + std::to_string(target->port) : target.error().message(), expected) << text;
  }
}

TEST(InstallProxyTest, PlainRequestsGoOutInOriginFormThroughTheTunnel) {
  Target target;
  auto dialer = std::make_shared<TableDialer>();
  dialer->ports["example.test:80"] = target.port;
  RunningProxy proxy({.config = proxyConfig(), .localSecret = kSecret, .dialer = dialer});
  ASSERT_FALSE(proxy.address.empty());
  const std::string answer = roundTripRaw(proxy.address, "GET http://example.test/path?q=1 HTTP/1.1\r\nHost: example.test\r\n" +
                                                         authorization() +
                                                         "Proxy-Connection: keep-alive\r\nX-Custom: 1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 201 Created");
  EXPECT_NE(answer.find("X-Target: yes"), std::string::npos);
  EXPECT_EQ(bodyOf(answer), "hello /path");
  std::string head;
  {
    std::lock_guard lock(target.mu);
    ASSERT_EQ(target.heads.size(), 1u);
    head = target.heads[0];
  }
  EXPECT_TRUE(head.starts_with("GET /path?q=1\n")) << head;
  EXPECT_NE(head.find("Host: example.test\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\n"), std::string::npos) << head;
  EXPECT_NE(head.find("X-Custom: 1\n"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Go-http-client/1.1\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Proxy-"), std::string::npos) << head;

  // A body goes through as it came, chunked when the client chunked it.
  const std::string posted = roundTripRaw(proxy.address, "POST http://example.test/up HTTP/1.1\r\nHost: example.test\r\n" +
                                                         authorization() +
                                                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                                         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(posted), "HTTP/1.1 201 Created");
  std::lock_guard again(target.mu);
  EXPECT_TRUE(target.heads.back().ends_with("\nhello world")) << target.heads.back();
}

TEST(InstallProxyTest, Refusals) {
  auto dialer = std::make_shared<TableDialer>();
  RunningProxy proxy({.config = proxyConfig(), .localSecret = kSecret, .dialer = dialer});
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"GET /path HTTP/1.1\r\nHost: x\r\n" + authorization(), "HTTP/1.1 400 Bad Request",
       "only HTTP proxy requests and HTTPS CONNECT are supported\n"},
      {"GET https://example.test/ HTTP/1.1\r\nHost: x\r\n" + authorization(), "HTTP/1.1 400 Bad Request",
       "only HTTP proxy requests and HTTPS CONNECT are supported\n"},
      {"CONNECT example.test:22 HTTP/1.1\r\nHost: example.test:22\r\n" + authorization(), "HTTP/1.1 403 Forbidden",
       "target port must be 80 or 443\n"},
      {"CONNECT example.test HTTP/1.1\r\nHost: example.test\r\n" + authorization(), "HTTP/1.1 403 Forbidden",
       "target must contain a valid host and port\n"},
      {"CONNECT user@example.test:443 HTTP/1.1\r\nHost: example.test\r\n" + authorization(), "HTTP/1.1 403 Forbidden",
       "target host is invalid\n"},
      {"GET http://[::1]/ HTTP/1.1\r\nHost: x\r\n" + authorization(), "HTTP/1.1 403 Forbidden",
       "target must contain a valid host and port\n"},
      {"GET http://nowhere.test/ HTTP/1.1\r\nHost: x\r\n" + authorization(), "HTTP/1.1 502 Bad Gateway",
       "install tunnel unavailable\n"},
      {"GET http://example.test/ HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 407 Proxy Authentication Required",
       "proxy authentication required\n"},
      {"CONNECT example.test:443 HTTP/1.1\r\nHost: x\r\n" + authorization("job", "wrong-secret-000000"),
       "HTTP/1.1 407 Proxy Authentication Required", "proxy authentication required\n"},
  };
  for (const auto& [request, status, body] : cases) {
    const std::string answer = roundTripRaw(proxy.address, request + "Connection: close\r\n\r\n");
    EXPECT_EQ(statusLine(answer), status) << request;
    EXPECT_EQ(bodyOf(answer), body) << request;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << request;
  }
  std::lock_guard lock(dialer->mu);
  EXPECT_EQ(dialer->dialed, std::vector<std::string>{"nowhere.test:80"});  // nothing refused was dialed
}

TEST(InstallProxyTest, ConnectBridgesEarlyBytesAndEndsWithTheTunnel) {
  Echo echo;
  auto dialer = std::make_shared<TableDialer>();
  dialer->ports["example.test:443"] = echo.port();
  dialer->ports["::1:443"] = echo.port();
  RunningProxy proxy({.config = proxyConfig(), .localSecret = kSecret, .dialer = dialer});
  auto fd = platform::dialTcp(proxy.address, Context::background());
  ASSERT_TRUE(fd);
  // Bytes right behind the head, before the 200 was read, reach the tunnel.
  ASSERT_TRUE(platform::sendAll(fd->get(), "CONNECT example.test:0443 HTTP/1.1\r\nHost: example.test:443\r\n" +
                                               authorization() + "\r\nearly "));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
  while (got.size() < established.size() + 6) {
    char buffer[256];
    auto n = platform::readSome(fd->get(), buffer, Context::background(), deadline);
    ASSERT_TRUE(n && *n > 0);
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, established + "early ");
  ASSERT_TRUE(platform::sendAll(fd->get(), "bye"));
  // The target's end closes the client at once.
  char buffer[16];
  auto n = platform::readSome(fd->get(), buffer, Context::background(), std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);

  const std::string v6 = roundTripRaw(proxy.address, "CONNECT [::1]:443 HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\n",
                                  "\r\n\r\n");
  EXPECT_EQ(statusLine(v6), "HTTP/1.1 200 Connection Established");
  std::lock_guard lock(dialer->mu);
  EXPECT_EQ(dialer->dialed, (std::vector<std::string>{"example.test:443", "::1:443"}));
}

TEST(InstallProxyTest, Lifecycle) {
  // A listen address in use: an error and no ready value.
  auto taken = platform::TcpListener::listen("127.0.0.1", "0");
  ASSERT_TRUE(taken);
  Config busy = proxyConfig();
  busy.listenAddress = taken->address();
  bool readied = false;
  const auto refused = runProxy(Context::background(), {.config = busy, .localSecret = kSecret,
                                                        .ready = [&](const std::string&) { readied = true; },
                                                        .dialer = std::make_shared<TableDialer>()});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("listen on loopback proxy: ")) << refused.error().message();
  EXPECT_FALSE(readied);

  // Port 0: the chosen port comes with the ready value; the end of the
  // context stops the proxy without an error.
  {
    RunningProxy idle({.config = proxyConfig(), .localSecret = kSecret, .dialer = std::make_shared<TableDialer>()});
    EXPECT_NE(portOf(idle.address), 0);
    idle.ctx.cancel();
    EXPECT_TRUE(idle.result.get());
  }

  // A slow request past the shutdown limit: the server is closed and the
  // run ends with the shutdown error.
  Target target;
  auto dialer = std::make_shared<TableDialer>();
  dialer->ports["example.test:80"] = target.port;
  RunningProxy slow({.config = proxyConfig(R"("shutdown":"100ms")"), .localSecret = kSecret, .dialer = dialer});
  auto request = std::async(std::launch::async, [&] {
    return roundTripRaw(slow.address, "GET http://example.test/slow HTTP/1.1\r\nHost: example.test\r\n" + authorization() +
                                      "Connection: close\r\n\r\n");
  });
  while (true) {
    std::lock_guard lock(target.mu);
    if (!target.heads.empty()) break;
  }
  const auto started = std::chrono::steady_clock::now();
  slow.ctx.cancel();
  const auto stopped = slow.result.get();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().message().starts_with("shutdown local proxy: ")) << stopped.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
  request.get();
}

TEST(InstallProxyTest, EndToEndThroughTheWorker) {
  Target target;
  testing::FakeTunnelWorker worker(kWorkerHost, {.targets = {{"example.test:80", target.port}}});
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  DialerNetwork network;
  network.route = [&](const std::string&, std::uint16_t) {
    return std::pair<std::string, std::uint16_t>{"127.0.0.1", worker.port()};
  };
  {
    RunningProxy proxy({.config = proxyConfig(), .installToken = "install-token", .localSecret = kSecret,
                        .network = network});
    const std::string answer = roundTripRaw(proxy.address, "GET http://example.test/through HTTP/1.1\r\nHost: example.test\r\n" +
                                                           authorization() + "Connection: close\r\n\r\n");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 201 Created");
    EXPECT_EQ(bodyOf(answer), "hello /through");
  }
  const auto handshakes = worker.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].headers.at("Authorization"), "Bearer install-token");
  EXPECT_EQ(handshakes[0].headers.at("X-Orvane-Target-Host"), "example.test");
  EXPECT_EQ(handshakes[0].headers.at("X-Orvane-Target-Port"), "80");
}

// The proxy's log lines, kept for a look.
struct CapturedLog {
  std::mutex mu;
  std::string text;
  log::StructuredLogger logger() {
    return log::StructuredLogger([this](std::string_view record) {
      std::lock_guard lock(mu);
      text += record;
      return Status{};
    });
  }
  std::string lines() {
    std::lock_guard lock(mu);
    return text;
  }
};

// A proxy whose tunnels all go to one loopback port as the worker.
ProxyRun throughWorkerAt(std::uint16_t port, Config config, log::StructuredLogger logger = log::StructuredLogger::discard()) {
  DialerNetwork network;
  network.route = [port](const std::string&, std::uint16_t) { return std::pair<std::string, std::uint16_t>{"127.0.0.1", port}; };
  return {.config = std::move(config), .installToken = "install-token", .localSecret = kSecret,
          .logger = std::move(logger), .network = network};
}

// Reads until the proxy closes the connection or `until` shows up; the
// answer and how long it took.
std::pair<std::string, std::chrono::steady_clock::duration> readTimed(int fd, std::string_view until = {}) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + 10s;
  std::string got;
  while (true) {
    char buffer[4096];
    auto n = platform::readSome(fd, buffer, Context::background(), deadline);
    if (!n || *n == 0) break;
    got.append(buffer, *n);
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return {got, std::chrono::steady_clock::now() - started};
}

TEST(InstallProxyTest, ABrokenWorkerReleasesTheClientWithinItsBound) {
  const struct {
    std::string name;
    std::string afterHandshake;
    std::string heartbeat;
    std::chrono::milliseconds bound;
  } cases[] = {
      // Malformed frames from the worker: the tunnel ends at once.
      {"reserved opcode", std::string("\x83\x00", 2), "10s", 1000ms},
      {"reserved bits", std::string("\xC2\x00", 2), "10s", 1000ms},
      {"2^62 byte length", std::string("\x82\x7F\x40\x00\x00\x00\x00\x00\x00\x00", 10), "10s", 1000ms},
      {"masked server frame", std::string("\x82\x81" "abcd" "x", 7), "10s", 1000ms},
      // A worker that never answers: three unanswered pings, then the next
      // heartbeat ends the tunnel (four intervals of 100 ms).
      {"silent worker", "", "100ms", 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTunnelWorker worker(kWorkerHost, {.rawAfterHandshake = c.afterHandshake});
    const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
    CapturedLog log;
    RunningProxy proxy(throughWorkerAt(worker.port(), proxyConfig(R"("heartbeat":")" + c.heartbeat + R"(")"), log.logger()));
    ASSERT_FALSE(proxy.address.empty());

    // A plain request is answered 502 (its dial on loopback included).
    auto plain = platform::dialTcp(proxy.address, Context::background());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(platform::sendAll(plain->get(), "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n" +
                                                    authorization() + "Connection: close\r\n\r\n"));
    const auto [answer, answerTook] = readTimed(plain->get());
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 502 Bad Gateway") << answer << log.lines();
    EXPECT_EQ(bodyOf(answer), "read upstream response failed\n");
    EXPECT_LT(answerTook, c.bound);

    // A CONNECT stream is closed.
    auto connect = platform::dialTcp(proxy.address, Context::background());
    ASSERT_TRUE(connect);
    ASSERT_TRUE(platform::sendAll(connect->get(), "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n" +
                                                      authorization() + "\r\n"));
    const auto [established, ignored] = readTimed(connect->get(), "\r\n\r\n");
    EXPECT_EQ(established, "HTTP/1.1 200 Connection Established\r\n\r\n");
    const auto [rest, closeTook] = readTimed(connect->get());
    EXPECT_EQ(rest, "");
    EXPECT_LT(closeTook, c.bound);
  }
}

TEST(InstallProxyTest, ARefusedOrResetWorkerConnectionIsReportedAsSuch) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Takes the TLS hello, then resets the connection.
  asio::ip::tcp::acceptor resetting(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread resetter([&] {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket(io);
    resetting.accept(socket, ec);
    if (ec) return;
    char hello[5];
    asio::read(socket, asio::buffer(hello), ec);
    socket.set_option(asio::ip::tcp::socket::linger(true, 0), ec);
    socket.close(ec);
  });
  // A port that nothing listens on.
  const auto closed = [] {
    auto listener = platform::TcpListener::listen("127.0.0.1", "0");
    return portOf(listener->address());
  }();
  const struct {
    std::string name;
    std::uint16_t port;
    std::string cause;
  } cases[] = {
      {"refused", closed, "Connection refused"},
      {"reset", resetting.local_endpoint().port(), "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    {
      RunningProxy proxy(throughWorkerAt(c.port, proxyConfig(), log.logger()));
      const std::string answer = roundTripRaw(proxy.address, "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n" +
                                                             authorization() + "Connection: close\r\n\r\n");
      EXPECT_EQ(statusLine(answer), "HTTP/1.1 502 Bad Gateway");
    }
    const std::string lines = log.lines();
    EXPECT_NE(lines.find("install tunnel connection failed"), std::string::npos) << lines;
    EXPECT_NE(lines.find(c.cause), std::string::npos) << lines;
    EXPECT_EQ(lines.find("context canceled"), std::string::npos) << lines;
  }
  resetter.join();
}

}  // namespace
}  // namespace orvane::installproxy
