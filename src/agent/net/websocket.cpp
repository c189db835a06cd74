#include "agent/net/websocket.h"

#include "agent/net/asio.h"
#include "common/gofmt.h"
#include "platform/fd_io.h"
#include "platform/local_socket.h"

namespace orvane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Protocol = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

class BeastWebSocket final : public WebSocket {
 public:
  explicit BeastWebSocket(Context ctx) : ctx_(std::move(ctx)) {}

  ~BeastWebSocket() override {
    // Every pending handler runs (aborted) before the members go.
    ErrorCode ignored;
    wake_.cancel(ignored);
    ws_.next_layer().close(ignored);
    ioc_.restart();
    ioc_.run();
  }

  Status dial(const WebSocketDial& dial) {
    const auto attemptEnd = Clock::now() + dial.totalLimit;
    auto wakeFd = platform::duplicate(ctx_.wakeFd());
    if (!wakeFd) return fail(errorf("dup context descriptor: %w", wakeFd.error()));
    wake_.assign(wakeFd->release());
    // The context ending aborts whatever is pending on the socket.
    wake_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const ErrorCode& ec) {
      if (ec) return;
      ErrorCode ignored;
      ws_.next_layer().close(ignored);
    });

    auto fd = platform::newUnixStreamSocket();
    if (!fd) return fail(fd.error());
    ErrorCode ec;
    ws_.next_layer().assign(Protocol(), fd->get(), ec);
    if (ec) return fail(errorf("socket: %s", ec.message()));
    (void)fd->release();  // the stream owns it now
    const Protocol::endpoint endpoint(dial.unixSocket.string());  // throws when the path is too long

    if (auto status = await([&](auto done) { ws_.next_layer().async_connect(endpoint, done); },
                            std::min(attemptEnd, Clock::now() + dial.connectLimit));
        !status)
      return fail(errorf("dial %s: %w", dial.unixSocket.string(), status.error()));
    if (auto status = await([&](auto done) { ws_.async_handshake(dial.host, dial.target, done); }, attemptEnd);
        !status)
      return fail(errorf("websocket handshake: %w", status.error()));
    ws_.text(true);
    return {};
  }

  Status send(std::string_view text, std::chrono::milliseconds limit) override {
    return await([&](auto done) { ws_.async_write(asio::buffer(text.data(), text.size()), done); },
                 Clock::now() + limit);
  }

  Result<std::optional<std::string>> read(std::chrono::milliseconds limit) override {
    if (!reading_) {
      if (ctx_.done()) return fail(*ctx_.err());
      reading_ = true;
      readDone_ = false;
      ws_.async_read(buffer_, [this](const ErrorCode& ec, std::size_t) {
        readDone_ = true;
        readError_ = ec;
      });
    }
    if (!runUntil(readDone_, Clock::now() + limit)) return std::nullopt;
    reading_ = false;
    if (readError_) return fail(failure(readError_));
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return text;
  }

  void close(std::string_view reason, std::chrono::milliseconds limit) override {
    if (!ws_.is_open()) return;
    const websocket::close_reason why(websocket::close_code::normal,
                                      beast::string_view(reason.data(), reason.size()));
    (void)await([&](auto done) { ws_.async_close(why, done); }, Clock::now() + limit);
  }

 private:
  // Starts an operation whose handler takes an error code first and runs the
  // loop until it completes. Past the deadline the socket is closed and the
  // operation ends aborted; the connection is then unusable.
  template <typename Start>
  Status await(Start start, Clock::time_point deadline) {
    if (ctx_.done()) return fail(*ctx_.err());
    bool finished = false;
    ErrorCode result;
    start([&finished, &result](const ErrorCode& ec, auto&&...) {
      finished = true;
      result = ec;
    });
    if (!runUntil(finished, deadline)) {
      ErrorCode ignored;
      ws_.next_layer().close(ignored);
      drain(finished);
      return fail(Error("i/o timeout", errDeadlineExceeded()));
    }
    if (result) return fail(failure(result));
    return {};
  }

  bool runUntil(const bool& finished, Clock::time_point deadline) {
    ioc_.restart();
    while (!finished && ioc_.run_one_until(deadline) != 0) {
    }
    return finished;
  }

  // Runs the loop until `finished`, once the socket is closed.
  void drain(const bool& finished) {
    ioc_.restart();
    while (!finished && ioc_.run_one() != 0) {
    }
  }

  // The context's error when it ended the operation.
  Error failure(const ErrorCode& ec) const {
    if (ctx_.done()) return *ctx_.err();
    return Error(ec.message());
  }

  Context ctx_;
  asio::io_context ioc_;
  asio::posix::stream_descriptor wake_{ioc_};
  websocket::stream<Protocol::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool readDone_ = false;
  ErrorCode readError_;
};

}  // namespace

Result<std::unique_ptr<WebSocket>> dialWebSocket(const Context& ctx, const WebSocketDial& dial) {
  try {
    auto connection = std::make_unique<BeastWebSocket>(ctx);
    if (auto status = connection->dial(dial); !status) return fail(status.error());
    return connection;
  } catch (const std::exception& e) {
    return fail(errorf("dial %s: %s", dial.unixSocket.string(), e.what()));
  }
}

}  // namespace orvane::net
