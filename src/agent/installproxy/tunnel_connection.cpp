#include "agent/installproxy/tunnel_connection.h"

#include "agent/net/asio.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <future>
#include <optional>
#include <thread>

#include "platform/thread.h"

namespace orvane::installproxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Go's form of an address: IPv6 in brackets.
std::string endpointText(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

const Error& normalClosure() {
  static const Error e("websocket: close 1000 (normal)");
  return e;
}

class BeastTunnelSocket final : public TunnelSocket {
 public:
  BeastTunnelSocket() : stream_(strand_, tls_) {
    loop_ = platform::startThread("tunnel-io", [this] { io_.run(); });
  }
  ~BeastTunnelSocket() override {
    drop();
    work_.reset();
    io_.stop();
    loop_.join();
  }

  Result<HandshakeAnswer> connect(const Context& ctx, const TunnelConnectionRequest& request) {
    const std::string where = request.address + ":" + std::to_string(request.port);
    // The connection's TLS object exists already: verification is set on it.
    ErrorCode ec;
    tls_.set_default_verify_paths(ec);
    stream_.next_layer().set_verify_mode(ssl::verify_peer);
    stream_.next_layer().set_verify_callback(ssl::host_name_verification(request.serverName));
    if (SSL_set_tlsext_host_name(stream_.next_layer().native_handle(), request.serverName.c_str()) != 1) {
      return fail(Error("tls handshake: cannot set the server name"));
    }
    // After a protocol error or the worker's close, the WebSocket layer ends
    // TLS before it reports: without this it would wait for the worker's
    // close_notify, which a broken worker never sends, and hold the proxy's
    // client meanwhile.
    SSL_set_quiet_shutdown(stream_.next_layer().native_handle(), 1);
    stream_.read_message_max(request.messageLimit);
    stream_.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));

    tcp::resolver resolver(strand_);
    tcp::resolver::results_type endpoints;
    ec = run(ctx, [&](auto done) {
      resolver.async_resolve(request.address, std::to_string(request.port),
                             [&endpoints, done](ErrorCode e, tcp::resolver::results_type r) {
                               endpoints = std::move(r);
                               done(e);
                             });
    });
    if (ec) return fail(failure(ctx, "dial tcp " + where + ": ", ec));
    HandshakeAnswer answer;
    const Context connectCtx =
        request.connectTimeout.count() > 0 ? Context::withTimeout(ctx, request.connectTimeout) : Context::withCancel(ctx);
    ec = run(connectCtx, [&](auto done) {
      beast::get_lowest_layer(stream_).async_connect(endpoints, [done, &answer](ErrorCode e, const tcp::endpoint& peer) {
        if (!e) answer.remoteAddress = endpointText(peer);
        done(e);
      });
    });
    // The cause is read before the connect's own context is released: a
    // refused or reset connection is reported as what it is.
    const std::optional<Error> connectFailure = ec ? std::optional(failure(connectCtx, "", ec)) : std::nullopt;
    connectCtx.cancel();
    if (connectFailure) {
      return fail(Error("dial tcp " + where + ": " + connectFailure->message(),
                        std::vector<Error>{*connectFailure, errTcpConnect()}));
    }
    ec = run(ctx, [&](auto done) { stream_.next_layer().async_handshake(ssl::stream_base::client, done); });
    if (ec) return fail(failure(ctx, "tls handshake: ", ec));
    const std::string host = request.port == 443 ? request.serverName
                                                 : request.serverName + ":" + std::to_string(request.port);
    websocket::response_type response;
    ec = run(ctx, [&](auto done) { stream_.async_handshake(response, host, request.target, done); });
    if (ec == websocket::error::upgrade_declined || (ec && response.result_int() != 0 && response.result_int() != 101)) {
      return fail(Error::withDetail("websocket: bad handshake",
                                    HandshakeRefusal{static_cast<int>(response.result_int()), response.body()}));
    }
    if (ec) return fail(failure(ctx, "websocket handshake: ", ec));
    for (const auto& field : response) answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return answer;
  }

  Result<TunnelMessage> read(const Context& ctx) override {
    if (dropped_) return fail(errClosed());
    buffer_.clear();
    const ErrorCode ec = run(ctx, [&](auto done) {
      stream_.async_read(buffer_, [done](ErrorCode e, std::size_t) { done(e); });
    });
    if (ec == websocket::error::closed && stream_.reason().code == websocket::close_code::normal) {
      return fail(Error(normalClosure()));
    }
    if (ec) return fail(failure(ctx, "", ec));
    return TunnelMessage{stream_.got_text() ? MessageType::text : MessageType::binary,
                         beast::buffers_to_string(buffer_.data())};
  }

  Status write(const Context& ctx, MessageType type, std::string_view data) override {
    if (dropped_) return fail(errClosed());
    const ErrorCode ec = run(ctx, [&](auto done) {
      stream_.text(type == MessageType::text);
      stream_.async_write(asio::buffer(data.data(), data.size()), [done](ErrorCode e, std::size_t) { done(e); });
    });
    if (ec) return fail(failure(ctx, "", ec));
    return {};
  }

  void drop() override {
    dropped_ = true;
    asio::post(strand_, [this] {
      ErrorCode ignored;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream_).socket().close(ignored);
    });
  }

  bool isNormalClosure(const Error& error) const override { return error.is(normalClosure()); }

 private:
  // Starts an operation on the strand and waits for it; the end of the
  // context drops the connection, which ends the operation.
  template <typename Start>
  ErrorCode run(const Context& ctx, Start start) {
    std::promise<ErrorCode> finished;
    auto outcome = finished.get_future();
    auto done = [&finished](ErrorCode e) { finished.set_value(e); };
    asio::post(strand_, [this, &start, done] { start(asio::bind_executor(strand_, done)); });
    auto cancel = ctx.onDone([this] { drop(); });
    return outcome.get();
  }

  Error failure(const Context& ctx, const std::string& prefix, const ErrorCode& ec) const {
    if (const auto err = ctx.err()) return *err;
    if (dropped_) return Error(prefix + errClosed().message(), errClosed());
    return Error(prefix + ec.message());
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::strand<asio::io_context::executor_type> strand_{io_.get_executor()};
  ssl::context tls_{ssl::context::tls_client};
  Stream stream_;
  beast::flat_buffer buffer_;
  std::atomic<bool> dropped_{false};
  std::thread loop_;
};

}  // namespace

const Error& errTcpConnect() {
  static const Error e("tcp connect failed");
  return e;
}

Result<OpenedTunnel> openTunnelConnection(const Context& ctx, const TunnelConnectionRequest& request) {
  auto socket = std::make_unique<BeastTunnelSocket>();
  auto answer = socket->connect(ctx, request);
  if (!answer) return fail(answer.error());
  return OpenedTunnel{std::move(socket), std::move(*answer)};
}

}  // namespace orvane::installproxy
