#include "agent/installproxy/tunnel_connection.h"

#include <gtest/gtest.h>

#include "agent/net/asio.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "agent/installproxy/tunnel_stream.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A TLS WebSocket worker on a loopback port, certified for "localhost":
// it echoes each message with its type, answers the text "close" with a
// normal closure, and refuses the handshake with 401 when told to.
class FakeWorker {
 public:
  explicit FakeWorker(bool refuse = false) : refuse_(refuse) {
    SSL_CTX_up_ref(certificates_.serverContext());
    tls_ = std::make_unique<asio::ssl::context>(certificates_.serverContext());
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeWorker() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const std::filesystem::path& caFile() const { return certificates_.caFile(); }
  std::string header(const std::string& name) {
    std::lock_guard lock(mu_);
    return headers_[name];
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *tls_);
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(ws.next_layer(), buffer, request, ec);
    if (ec) return;
    {
      std::lock_guard lock(mu_);
      for (const auto& field : request) headers_[std::string(field.name_string())] = std::string(field.value());
    }
    if (refuse_) {
      beast::http::response<beast::http::string_body> answer{beast::http::status::unauthorized, 11};
      answer.body() = "no";
      answer.prepare_payload();
      beast::http::write(ws.next_layer(), answer, ec);
      return;
    }
    ws.accept(request, ec);
    while (!ec) {
      beast::flat_buffer message;
      ws.read(message, ec);
      if (ec) return;
      const std::string text = beast::buffers_to_string(message.data());
      if (ws.got_text() && text == "close") {
        ws.close(websocket::close_code::normal, ec);
        return;
      }
      ws.text(ws.got_text());
      ws.write(message.data(), ec);
    }
  }

  testing::TestCertificates certificates_;
  std::unique_ptr<asio::ssl::context> tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  const bool refuse_;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> headers_;
};

TunnelConnectionRequest requestFor(const FakeWorker& worker, std::string serverName = "localhost") {
  TunnelConnectionRequest request;
  request.address = "127.0.0.1";
  request.port = worker.port();
  request.serverName = std::move(serverName);
  request.target = "/v1/tunnel";
  request.headers = {{"Authorization", "Bearer install-token"}, {"X-Orvane-Target", "example.com:443"}};
  return request;
}

TEST(TunnelConnectionTest, MessagesKeepTheirTypeAndTheHandshakeCarriesTheHeaders) {
  FakeWorker worker;
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  auto opened = openTunnelConnection(Context::withTimeout(Context::background(), 10s), requestFor(worker));
  ASSERT_TRUE(opened) << opened.error().message();
  auto* socket = &opened->socket;
  EXPECT_EQ(opened->answer.remoteAddress, "127.0.0.1:" + std::to_string(worker.port()));
  EXPECT_EQ(worker.header("Authorization"), "Bearer install-token");
  EXPECT_EQ(worker.header("X-Orvane-Target"), "example.com:443");
  EXPECT_EQ(worker.header("Host"), "localhost:" + std::to_string(worker.port()));

  // A read waits on one thread while the other writes: one strand keeps the
  // TLS layer whole.
  auto reading = std::async(std::launch::async, [&] { return (*socket)->read(Context::background()); });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE((*socket)->write(Context::background(), MessageType::binary, std::string("\x00\x01\x02", 3)));
  const auto echoed = reading.get();
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed->type, MessageType::binary);
  EXPECT_EQ(echoed->data, std::string("\x00\x01\x02", 3));
  ASSERT_TRUE((*socket)->write(Context::background(), MessageType::text, R"({"type":"ping"})"));
  const auto pong = (*socket)->read(Context::background());
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, MessageType::text);

  ASSERT_TRUE((*socket)->write(Context::background(), MessageType::text, "close"));
  const auto closed = (*socket)->read(Context::background());
  ASSERT_FALSE(closed);
  EXPECT_TRUE((*socket)->isNormalClosure(closed.error())) << closed.error().message();
}

TEST(TunnelConnectionTest, RefusedHandshakeWrongNameAndClosedPort) {
  {
    FakeWorker refusing(true);
    const testing::ScopedEnv trust({{"SSL_CERT_FILE", refusing.caFile().string()}});
    const auto socket = openTunnelConnection(Context::withTimeout(Context::background(), 10s), requestFor(refusing));
    ASSERT_FALSE(socket);
    const auto* refusal = socket.error().as<HandshakeRefusal>();
    ASSERT_NE(refusal, nullptr) << socket.error().message();
    EXPECT_EQ(refusal->status, 401);
  }
  {
    FakeWorker worker;
    const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
    const auto socket =
        openTunnelConnection(Context::withTimeout(Context::background(), 10s), requestFor(worker, "other.example"));
    ASSERT_FALSE(socket);
    EXPECT_TRUE(socket.error().message().starts_with("tls handshake: ")) << socket.error().message();
  }
  {
    FakeWorker untrusted;
    const auto socket = openTunnelConnection(Context::withTimeout(Context::background(), 10s), requestFor(untrusted));
    ASSERT_FALSE(socket);
    EXPECT_TRUE(socket.error().message().starts_with("tls handshake: ")) << socket.error().message();
  }
  TunnelConnectionRequest closed;
  closed.address = "127.0.0.1";
  closed.port = 1;
  closed.serverName = "localhost";
  const auto socket = openTunnelConnection(Context::withTimeout(Context::background(), 10s), closed);
  ASSERT_FALSE(socket);
  EXPECT_TRUE(socket.error().message().starts_with("dial tcp 127.0.0.1:1: ")) << socket.error().message();
  EXPECT_TRUE(socket.error().is(errTcpConnect()));
}

TEST(TunnelConnectionTest, AnEndedContextEndsAWaitingReadAndAStreamCloseDropsIt) {
  FakeWorker worker;
  const testing::ScopedEnv trust({{"SSL_CERT_FILE", worker.caFile().string()}});
  auto opened = openTunnelConnection(Context::withTimeout(Context::background(), 10s), requestFor(worker));
  ASSERT_TRUE(opened) << opened.error().message();
  auto* socket = &opened->socket;
  const auto timedOut = (*socket)->read(Context::withTimeout(Context::background(), 50ms));
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().is(errDeadlineExceeded())) << timedOut.error().message();

  FakeWorker second;
  const testing::ScopedEnv trustSecond({{"SSL_CERT_FILE", second.caFile().string()}});
  auto next = openTunnelConnection(Context::withTimeout(Context::background(), 10s), requestFor(second));
  ASSERT_TRUE(next) << next.error().message();
  std::atomic<int> failures{0};
  TunnelStreamHooks hooks;
  hooks.onQualityFailure = [&] { ++failures; };
  TunnelStream stream(std::move(next->socket), Context::background(), "example.com:443", std::move(hooks));
  auto reading = std::async(std::launch::async, [&] {
    std::string buffer(16, '\0');
    return stream.read(buffer);
  });
  std::this_thread::sleep_for(20ms);
  stream.close();
  EXPECT_FALSE(reading.get());
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orvane::installproxy
