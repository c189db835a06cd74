// The WebSocket client of the Codex observer; the only Asio/Beast unit of
// this library. Each connection drives its own io_context on the calling
// thread, so every limit is a bound on running that context.

// Boost 1.74 needs <utility> before its headers under C++23.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/taskdaemon/sessions/codex_observer.h"
#include "common/gofmt.h"

namespace orvane::taskdaemon {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Protocol = net::local::stream_protocol;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

class BeastConnection final : public CodexConnection {
 public:
  explicit BeastConnection(Context ctx) : ctx_(std::move(ctx)) {}

  ~BeastConnection() override {
    // Every pending handler runs (aborted) before the members go.
    ErrorCode ignored;
    wake_.cancel(ignored);
    ws_.next_layer().close(ignored);
    ioc_.restart();
    ioc_.run();
  }

  Status dial(const std::filesystem::path& socketPath, std::chrono::milliseconds socketConnect,
              std::chrono::milliseconds total) {
    const auto attemptEnd = Clock::now() + total;
    const int wakeFd = fcntl(ctx_.wakeFd(), F_DUPFD_CLOEXEC, 0);
    if (wakeFd < 0) return fail(Error::fromErrno("dup context descriptor", errno));
    wake_.assign(wakeFd);
    // The context ending aborts whatever is pending on the socket.
    wake_.async_wait(net::posix::stream_descriptor::wait_read, [this](const ErrorCode& ec) {
      if (ec) return;
      ErrorCode ignored;
      ws_.next_layer().close(ignored);
    });

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Error::fromErrno("socket", errno));
    ErrorCode ec;
    ws_.next_layer().assign(Protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return fail(errorf("socket: %s", ec.message()));
    }
    const Protocol::endpoint endpoint(socketPath.string());  // throws when the path is too long

    if (auto status = await(
            [&](auto done) { ws_.next_layer().async_connect(endpoint, done); },
            std::min(attemptEnd, Clock::now() + socketConnect));
        !status)
      return fail(errorf("dial %s: %w", socketPath.string(), status.error()));
    if (auto status = await([&](auto done) { ws_.async_handshake("localhost", "/", done); }, attemptEnd); !status)
      return fail(errorf("websocket handshake: %w", status.error()));
    ws_.text(true);
    return {};
  }

  Status send(std::string_view text, std::chrono::milliseconds limit) override {
    return await([&](auto done) { ws_.async_write(net::buffer(text.data(), text.size()), done); },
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
  // context until it completes. Past the deadline the socket is closed and
  // the operation ends aborted; the connection is then unusable.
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

  // Runs the context until `finished`, once the socket is closed.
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
  net::io_context ioc_;
  net::posix::stream_descriptor wake_{ioc_};
  websocket::stream<Protocol::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool readDone_ = false;
  ErrorCode readError_;
};

}  // namespace

Result<std::unique_ptr<CodexConnection>> dialCodexControlSocket(const Context& ctx,
                                                                const std::filesystem::path& socketPath,
                                                                std::chrono::milliseconds socketConnect,
                                                                std::chrono::milliseconds total) {
  try {
    auto connection = std::make_unique<BeastConnection>(ctx);
    if (auto status = connection->dial(socketPath, socketConnect, total); !status) return fail(status.error());
    return connection;
  } catch (const std::exception& e) {
    return fail(errorf("dial %s: %s", socketPath.string(), e.what()));
  }
}

}  // namespace orvane::taskdaemon
