#include "support/fake_tunnel_worker.h"

#include "agent/net/asio.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/test_certificates.h"

namespace orvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<tcp::socket>;

struct FakeTunnelWorker::State {
  explicit State(const std::string& serverName, Options o) : certificates(serverName), options(std::move(o)) {
    SSL_CTX_up_ref(certificates.serverContext());
    tls = std::make_unique<asio::ssl::context>(certificates.serverContext());
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
  }

  void acceptLoop() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      std::lock_guard lock(mu);
      if (stopping) return;
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    boost::system::error_code ec;
    TlsStream tlsStream(std::move(socket), *tls);
    tlsStream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(tlsStream, buffer, request, ec);
    if (ec) return;
    const std::string target(request.target());
    if (target == "/v1/temp_probe") return answerProbe(tlsStream, request);
    Handshake handshake{target, {}};
    for (const auto& field : request) handshake.headers[std::string(field.name_string())] = std::string(field.value());
    {
      std::lock_guard lock(mu);
      handshakes.push_back(handshake);
    }
    if (options.refuseStatus != 0 || (target != "/v1/tunnel" && target != "/v1/temp_tunnel")) {
      http::response<http::string_body> answer{http::int_to_status(options.refuseStatus ? options.refuseStatus : 404), 11};
      answer.body() = "  refused by the worker  ";
      answer.prepare_payload();
      http::write(tlsStream, answer, ec);
      return;
    }
    websocket::stream<TlsStream> ws(std::move(tlsStream));
    ws.set_option(websocket::stream_base::decorator(
        [this](websocket::response_type& answer) { answer.set("X-Orvane-Egress", options.egress); }));
    ws.accept(request, ec);
    if (ec) return;
    if (options.rawAfterHandshake) return misbehave(ws.next_layer(), *options.rawAfterHandshake);
    relay(ws, handshake.headers["X-Orvane-Target-Host"], handshake.headers["X-Orvane-Target-Port"]);
  }

  void answerProbe(TlsStream& stream, const http::request<http::string_body>& request) {
    {
      std::lock_guard lock(mu);
      ++probeCount;
    }
    http::response<http::string_body> answer{http::status::ok, 11};
    if (options.probeMarker) answer.set("X-Orvane-Probe", "v1");
    answer.set("CF-Ray", "ray-1");
    answer.body() = std::string(options.probeBytes, 'p');
    answer.prepare_payload();
    answer.keep_alive(false);
    boost::system::error_code ec;
    http::write(stream, answer, ec);
    (void)request;
  }

  void misbehave(TlsStream& stream, const std::string& bytes) {
    boost::system::error_code ec;
    if (!bytes.empty()) asio::write(stream, asio::buffer(bytes), ec);
    char ignored[4096];
    while (!ec) stream.read_some(asio::buffer(ignored), ec);
    // The client's TLS close is not answered either: the connection stays
    // open until the client drops it.
    ec = {};
    while (!ec) stream.next_layer().read_some(asio::buffer(ignored), ec);
  }

  // Binary messages to the target, the target's bytes back, and its end as
  // a read-eof control message.
  void relay(websocket::stream<TlsStream>& ws, const std::string& host, const std::string& port) {
    boost::system::error_code ec;
    tcp::socket target(io);
    tcp::resolver resolver(io);
    const auto mapped = options.targets.find(host + ":" + port);
    if (mapped != options.targets.end()) {
      target.connect({asio::ip::make_address("127.0.0.1"), mapped->second}, ec);
    } else {
      asio::connect(target, resolver.resolve(host, port, ec), ec);
    }
    if (ec) {
      ws.close(websocket::close_code::try_again_later, ec);
      return;
    }
    std::mutex writeMu;
    std::thread back([&] {
      char chunk[16384];
      boost::system::error_code readError;
      while (true) {
        const std::size_t n = target.read_some(asio::buffer(chunk), readError);
        std::lock_guard lock(writeMu);
        boost::system::error_code writeError;
        if (readError) {
          ws.text(true);
          ws.write(asio::buffer(std::string(R"({"type":"read-eof"})")), writeError);
          return;
        }
        ws.binary(true);
        ws.write(asio::buffer(chunk, n), writeError);
        if (writeError) return;
      }
    });
    while (true) {
      beast::flat_buffer message;
      ws.read(message, ec);
      if (ec) break;
      if (ws.got_text()) {
        std::lock_guard lock(writeMu);
        ws.text(true);
        ws.write(asio::buffer(std::string(R"({"type":"pong"})")), ec);
        continue;
      }
      asio::write(target, message.data(), ec);
      if (ec) break;
    }
    boost::system::error_code ignored;
    target.shutdown(tcp::socket::shutdown_both, ignored);
    target.close(ignored);
    back.join();
  }

  TestCertificates certificates;
  Options options;
  std::unique_ptr<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  mutable std::mutex mu;
  bool stopping = false;
  std::vector<std::thread> connections;
  std::vector<Handshake> handshakes;
  int probeCount = 0;
};

FakeTunnelWorker::FakeTunnelWorker(const std::string& serverName, Options options)
    : state_(std::make_shared<State>(serverName, std::move(options))) {
  state_->acceptThread = std::thread([state = state_] { state->acceptLoop(); });
}

FakeTunnelWorker::~FakeTunnelWorker() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  // A blocking accept is woken by a connection, not by closing the acceptor.
  {
    boost::system::error_code ignored;
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
    state_->acceptThread.join();
  }
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  // Connections end with their peers; the tests close theirs first.
  for (std::thread& t : state_->connections) t.join();
}

std::uint16_t FakeTunnelWorker::port() const { return state_->acceptor.local_endpoint().port(); }
const std::filesystem::path& FakeTunnelWorker::caFile() const { return state_->certificates.caFile(); }

std::vector<FakeTunnelWorker::Handshake> FakeTunnelWorker::handshakes() const {
  std::lock_guard lock(state_->mu);
  return state_->handshakes;
}

int FakeTunnelWorker::probes() const {
  std::lock_guard lock(state_->mu);
  return state_->probeCount;
}

}  // namespace orvane::testing
