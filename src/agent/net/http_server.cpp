#include "agent/net/http_server.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "agent/net/asio.h"
#include "agent/net/request_head_limit.h"
#include "common/gofmt.h"
#include "platform/event_fd.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace orvane::net {
namespace http = boost::beast::http;
namespace {

using Clock = std::chrono::steady_clock;
using RequestParser = http::request_parser<http::string_body>;

// The parser's own limit sits above ours, so that a large head is answered
// 431 by the check below rather than failing in the parser.
constexpr std::size_t kHeaderLimit = kMaxHeadBytes + 64 * 1024;
// The body of a request is read within this time (the header has its own
// limit); a local client sends it from memory.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
// A response body is held this long before it goes out chunked.
constexpr std::size_t kHoldLimit = 16 * 1024;

bool sendText(int fd, std::string_view text) { return platform::sendAll(fd, text).has_value(); }

std::string reasonPhrase(int status) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  if (reason == "<unknown-status>") return sprintf("status code %d", status);
  return std::string(reason);
}

// Waits until `fd` is readable. 1: readable, 0: time-out, -1: error, 2: woken.
int waitReadable(int fd, int wakeFd, std::optional<Clock::time_point> deadline) {
  if (deadline && Clock::now() >= *deadline) return 0;
  const int fds[] = {fd, wakeFd};
  const auto ready = platform::waitAnyReadable(std::span(fds, wakeFd >= 0 ? 2 : 1), deadline);
  if (!ready) return -1;
  if (!*ready) return 0;
  return **ready == 0 ? 1 : 2;
}

constexpr ssize_t kWouldBlock = -2;

// Reads what has arrived, before `deadline`. Polls only when nothing is
// waiting: the socket was usually just reported readable. -1: error, time-out
// or end; kWouldBlock: data may now be there, try again.
ssize_t receive(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return -1;
  const auto n = platform::receiveNow(fd, std::span(static_cast<char*>(data), size));
  if (!n) return -1;
  if (*n) return static_cast<ssize_t>(**n);
  return waitReadable(fd, -1, deadline) == 1 ? kWouldBlock : -1;
}

// What the buffer holds (a flat buffer is one piece).
std::string_view received(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

}  // namespace

struct HttpServer::State {
  Handler handler;
  std::chrono::milliseconds readHeaderTimeout;
  std::chrono::milliseconds idleTimeout;
  std::chrono::milliseconds writeTimeout;
  platform::TcpListener listener;
  platform::EventFd wake;

  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  struct Conn {
    int fd;
    bool idle;
  };
  std::unordered_map<std::uint64_t, Conn> conns;
  std::uint64_t nextID = 0;
  std::thread acceptThread;
  std::mutex joinMu;

  void acceptLoop(std::shared_ptr<State> self, EndCallback onEnd);
  void runConnection(std::uint64_t id, UniqueFd connection, Clock::time_point accepted);
  void serveConnection(std::uint64_t id, int fd, Clock::time_point accepted);
  bool setIdle(std::uint64_t id, bool idle) {
    std::lock_guard lock(mu);
    conns[id].idle = idle;
    return !shuttingDown;
  }
  bool stopping() {
    std::lock_guard lock(mu);
    return shuttingDown;
  }
};

namespace {


// One request on a connection, as the handler sees it.
class Request final : public ServerRequest {
 public:
  Request(int fd, RequestParser& parser, boost::beast::flat_buffer& buffer, std::function<void()> release)
      : fd_(fd), parser_(parser), buffer_(buffer), release_(std::move(release)) {
    const auto& message = parser.get();
    method_ = std::string(message.method_string());
    std::string_view target(message.target().data(), message.target().size());
    target_ = std::string(target);
    if (target.starts_with("http://") || target.starts_with("https://")) {
      const auto slash = target.find('/', target.find("://") + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const auto q = target.find('?');
    rawPath_ = std::string(target.substr(0, q));
    if (q != std::string_view::npos) rawQuery_ = std::string(target.substr(q + 1));
    for (const auto& field : message) {
      headers_.add(std::string(field.name_string()), std::string(field.value()));
    }
  }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& rawPath() const override { return rawPath_; }
  const std::string& rawQuery() const override { return rawQuery_; }
  const Headers& headers() const override { return headers_; }
  int clientFd() const override { return fd_; }

  bool clientGone() override {
    if (gone_) return true;
    gone_ = platform::peerGone(fd_);
    return gone_;
  }

  BodyStatus readBody(std::size_t limit, std::string& out) override {
    if (parser_.is_done()) return take(out);
    if (const auto length = parser_.content_length(); length && *length > limit) return BodyStatus::tooLarge;
    parser_.body_limit(limit);
    const BodyStatus status = readBodyUntil([&] { return parser_.is_done(); });
    return status == BodyStatus::ok ? take(out) : status;
  }

  BodyStatus readBodySome(std::string& out, bool& more) override {
    more = false;
    const BodyStatus status = readBodyUntil([&] { return parser_.is_done() || !parser_.get().body().empty(); });
    if (status != BodyStatus::ok) return status;
    out.append(parser_.get().body());
    parser_.get().body().clear();
    more = !parser_.is_done();
    return BodyStatus::ok;
  }

  std::optional<TakenConnection> takeOver() override {
    if (takenOver_) return std::nullopt;
    takenOver_ = true;
    release_();
    TakenConnection taken{fd_, boost::beast::buffers_to_string(buffer_.data())};
    buffer_.consume(buffer_.size());
    return taken;
  }

  bool bodyRead() const { return parser_.is_done(); }
  bool takenOver() const { return takenOver_; }

 private:
  // Feeds the parser from the connection until `enough` holds; the client
  // is told to go on first when it asked to wait (once).
  template <typename Enough>
  BodyStatus readBodyUntil(Enough enough) {
    if (enough()) return BodyStatus::ok;
    if (!continued_ && parser_.get().version() >= 11 && equalFoldASCII(headers_.get("Expect"), "100-continue")) {
      if (!sendText(fd_, "HTTP/1.1 100 Continue\r\n\r\n")) return BodyStatus::failed;
    }
    continued_ = true;
    parser_.eager(true);
    const auto deadline = Clock::now() + kBodyTimeout;
    for (;;) {
      if (buffer_.size() > 0) {
        boost::beast::error_code ec;
        const auto used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::body_limit) return BodyStatus::tooLarge;
        if (ec && ec != http::error::need_more) return BodyStatus::failed;
        if (enough()) return BodyStatus::ok;
        if (!ec && used > 0) continue;
      }
      auto space = buffer_.prepare(64 * 1024);
      const ssize_t n = receive(fd_, space.data(), space.size(), deadline);
      if (n == kWouldBlock) continue;
      if (n <= 0) return BodyStatus::failed;
      buffer_.commit(static_cast<std::size_t>(n));
    }
  }

  BodyStatus take(std::string& out) {
    out.swap(parser_.get().body());
    parser_.get().body().clear();
    return BodyStatus::ok;
  }

  int fd_;
  RequestParser& parser_;
  boost::beast::flat_buffer& buffer_;
  std::function<void()> release_;
  std::string method_;
  std::string target_;
  bool continued_ = false;
  bool takenOver_ = false;
  std::string rawPath_;
  std::string rawQuery_;
  Headers headers_;
  bool gone_ = false;
};

class Writer final : public ResponseWriter {
 public:
  Writer(int fd, bool head, bool closeAfter) : fd_(fd), head_(head), close_(closeAfter) {}

  Headers& header() override { return header_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (broken_) return false;
    if (!bodyAllowed() || data.empty()) return true;
    pending_.append(data);
    if (pending_.size() >= kHoldLimit) return flush();
    return true;
  }
  bool flush() override {
    if (status_ == 0) status_ = 200;
    if (broken_) return false;
    if (!headerSent_) return sendHeader(std::nullopt, true);
    return sendChunk(false);
  }
  void abort() override { aborted_ = true; }

  // Ends the response; false when the connection must be closed.
  bool finish() {
    // A handler that answered nothing (its client went away) gets nothing
    // written; the connection closes.
    if (status_ == 0) return false;
    if (broken_) return false;
    if (aborted_) {
      if (!headerSent_) sendHeader(std::nullopt, true);
      else sendChunk(false);
      return false;
    }
    if (!headerSent_) {
      if (!sendHeader(bodyAllowed() ? std::optional(pending_.size()) : std::nullopt, false)) return false;
    } else if (chunked_ && !sendChunk(true)) {
      return false;
    }
    return !close_;
  }

  void setClose() { close_ = true; }

 private:
  bool bodyAllowed() const { return !head_ && status_ != 204 && status_ != 304 && !(status_ >= 100 && status_ < 200); }

  bool sendHeader(std::optional<std::size_t> length, bool withPending) {
    headerSent_ = true;
    std::string head = sprintf("HTTP/1.1 %d %s\r\n", status_, reasonPhrase(status_));
    for (const auto& field : header_.fields()) {
      head.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    if (length) {
      head.append("Content-Length: ").append(std::to_string(*length)).append("\r\n");
    } else if (bodyAllowed()) {
      chunked_ = true;
      head.append("Transfer-Encoding: chunked\r\n");
    }
    if (close_) head.append("Connection: close\r\n");
    head.append("\r\n");
    if (length) {
      const std::string_view pieces[] = {head, pending_};
      const bool ok = platform::sendAll(fd_, pieces).has_value();
      pending_.clear();
      return ok || fail();
    }
    if (!sendText(fd_, head)) return fail();
    return !withPending || sendChunk(false);
  }

  bool sendChunk(bool last) {
    if (!chunked_) {
      pending_.clear();
      return true;
    }
    char size[24];
    const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
    static constexpr char kCrlf[] = "\r\n";
    static constexpr char kLast[] = "0\r\n\r\n";
    std::array<std::string_view, 4> pieces{};
    std::size_t count = 0;
    if (!pending_.empty()) {
      pieces[count++] = std::string_view(size, static_cast<std::size_t>(sizeLength));
      pieces[count++] = pending_;
      pieces[count++] = std::string_view(kCrlf, 2);
    }
    if (last) pieces[count++] = std::string_view(kLast, 5);
    if (count == 0) return true;
    const bool ok = platform::sendAll(fd_, std::span(pieces.data(), count)).has_value();
    pending_.clear();
    return ok || fail();
  }

  bool fail() {
    broken_ = true;
    return false;
  }

  int fd_;
  bool head_;
  bool close_;
  int status_ = 0;
  Headers header_;
  std::string pending_;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  bool aborted_ = false;
};

// Closes a connection whose peer may still be sending, so that the answer
// already written is not lost to a reset.
void lingeringClose(int fd) {
  platform::shutdownWrite(fd);
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  char sink[16 * 1024];
  std::size_t drained = 0;
  while (drained < (64u << 20) && waitReadable(fd, -1, deadline) == 1) {
    const auto n = platform::readSome(fd, sink);
    if (!n || *n == 0) break;
    drained += *n;
  }
}

void answerBadRequest(int fd) { sendText(fd, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request"); }

}  // namespace

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds readHeaderTimeout,
                       std::chrono::milliseconds idleTimeout, std::chrono::milliseconds writeTimeout)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->readHeaderTimeout = readHeaderTimeout;
  state_->idleTimeout = idleTimeout;
  state_->writeTimeout = writeTimeout;
}

HttpServer::~HttpServer() {
  (void)shutdown(Clock::now());
}

Result<std::string> HttpServer::listen(const std::string& host, const std::string& port) {
  auto listener = platform::TcpListener::listen(host, port);
  if (!listener) return fail(listener.error());
  state_->listener = std::move(*listener);
  return state_->listener.address();
}

void HttpServer::serve(EndCallback onEnd) {
  State& st = *state_;
  st.acceptThread = platform::startThread("apiproxy-accept", [&st, self = state_, onEnd = std::move(onEnd)]() mutable {
    st.acceptLoop(std::move(self), std::move(onEnd));
  });
}

void HttpServer::State::acceptLoop(std::shared_ptr<State> self, EndCallback onEnd) {
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    if (stopping()) break;
    auto peer = listener.accept();
    if (!peer) {
      if (peer.error().is(errClosed()) || stopping()) break;
      const int err = peer.error().errnum();
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of resources for a moment: wait and try again, as Go's server does.
        backoff = backoff == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5)
                                                          : std::min(backoff * 2, std::chrono::milliseconds(1000));
        if (waitReadable(wake.fd(), -1, Clock::now() + backoff) != 0) break;
        continue;
      }
      if (onEnd) onEnd(peer.error());
      return;
    }
    backoff = std::chrono::milliseconds(0);
    std::uint64_t id = 0;
    const auto accepted = Clock::now();
    if (writeTimeout.count() > 0) (void)platform::setSendTimeout(peer->get(), writeTimeout);
    try {
      {
        std::lock_guard lock(mu);
        if (shuttingDown) break;  // the connection closes here
        id = nextID++;
        conns[id] = Conn{peer->get(), false};
      }
      platform::startThread("apiproxy-conn", [self, id, fd = std::move(*peer), accepted]() mutable {
        self->runConnection(id, std::move(fd), accepted);
      }).detach();
    } catch (const std::exception&) {
      // No thread or no memory for it (std::system_error, std::bad_alloc
      // under an address-space limit): this connection closes, the server
      // goes on.
      {
        std::lock_guard lock(mu);
        conns.erase(id);
        cv.notify_all();
      }
      if (waitReadable(wake.fd(), -1, Clock::now() + std::chrono::milliseconds(5)) != 0) break;
    }
  }
  if (onEnd) onEnd(std::nullopt);
}

void HttpServer::State::runConnection(std::uint64_t id, UniqueFd connection, Clock::time_point accepted) {
  const int fd = connection.get();
  try {
    serveConnection(id, fd, accepted);
  } catch (const std::exception&) {
    // A failed connection ends; the server goes on.
  }
  {
    std::lock_guard lock(mu);
    conns.erase(id);
    cv.notify_all();
  }
}

void HttpServer::State::serveConnection(std::uint64_t id, int fd, Clock::time_point accepted) {
  boost::beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    // Between requests the connection is idle: a shutdown closes it.
    if (buffer.size() == 0) {
      if (!setIdle(id, true)) return;
      const int ready =
          waitReadable(fd, wake.fd(), first ? accepted + readHeaderTimeout : Clock::now() + idleTimeout);
      if (!setIdle(id, false) || ready != 1) return;
    }
    const auto headerDeadline = first ? accepted + readHeaderTimeout : Clock::now() + readHeaderTimeout;
    first = false;
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // The body's limit is set once the handler asks for the body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    while (!parser.is_header_done()) {
      if (buffer.size() > 0 && requestHeadTooLarge(received(buffer))) {
        sendText(fd, requestHeadTooLargeAnswer());
        lingeringClose(fd);
        return;
      }
      if (buffer.size() > 0) {
        boost::beast::error_code ec;
        const auto used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec && ec != http::error::need_more) {
          answerBadRequest(fd);
          lingeringClose(fd);
          return;
        }
        if (parser.is_header_done()) break;
      }
      auto space = buffer.prepare(16 * 1024);
      const ssize_t n = receive(fd, space.data(), space.size(), headerDeadline);
      if (n == kWouldBlock) continue;
      if (n <= 0) return;
      buffer.commit(static_cast<std::size_t>(n));
    }
    const bool keepAlive = parser.get().keep_alive();
    Request request(fd, parser, buffer, [this, id] {
      std::lock_guard lock(mu);
      conns.erase(id);
      cv.notify_all();
    });
    Writer writer(fd, request.method() == "HEAD", !keepAlive || stopping());
    handler(request, writer);
    // A connection taken over is the handler's: no answer, no reuse.
    if (request.takenOver()) return;
    if (!request.bodyRead()) writer.setClose();
    const bool reusable = writer.finish();
    if (!reusable) {
      if (!request.bodyRead()) lingeringClose(fd);
      return;
    }
  }
}

Status HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  State& st = *state_;
  {
    std::lock_guard lock(st.mu);
    if (!st.shuttingDown) {
      st.shuttingDown = true;
      st.wake.signal();
      st.listener.close();
    }
  }
  {
    std::lock_guard join(st.joinMu);
    if (st.acceptThread.joinable() && st.acceptThread.get_id() != std::this_thread::get_id()) st.acceptThread.join();
  }
  std::unique_lock lock(st.mu);
  if (st.cv.wait_until(lock, deadline, [&] { return st.conns.empty(); })) return {};
  // Cut what is still running; the threads close their own descriptors.
  for (const auto& [id, conn] : st.conns) platform::shutdownBoth(conn.fd);
  st.cv.wait(lock, [&] { return st.conns.empty(); });
  return fail(Error("context deadline exceeded", errDeadlineExceeded()));
}

}  // namespace orvane::net
