#include "agent/apiproxy/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "agent/apiproxy/asio.h"
#include "common/gofmt.h"
#include "common/unique_fd.h"

namespace orvane::apiproxy {
namespace http = boost::beast::http;
namespace {

using Clock = std::chrono::steady_clock;
using RequestParser = http::request_parser<http::string_body>;

constexpr std::size_t kHeaderLimit = 1 << 20;
// The body of a request is read within this time (the header has its own
// limit); a local client sends it from memory.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
// A response body is held this long before it goes out chunked.
constexpr std::size_t kHoldLimit = 16 * 1024;

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

bool sendAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool sendText(int fd, std::string_view text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  return sendAll(fd, &iov, 1);
}

std::string reasonPhrase(int status) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  if (reason == "<unknown-status>") return sprintf("status code %d", status);
  return std::string(reason);
}

// Waits until `fd` is readable. 1: readable, 0: time-out, -1: error, 2: woken.
int waitReadable(int fd, int wakeFd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return 0;
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 0;
    if (fds[0].revents != 0) return 1;
    if (wakeFd >= 0 && fds[1].revents != 0) return 2;
  }
}

constexpr ssize_t kWouldBlock = -2;

// Reads what has arrived, before `deadline`. Polls only when nothing is
// waiting: the socket was usually just reported readable. -1: error, time-out
// or end; kWouldBlock: data may now be there, try again.
ssize_t receive(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return -1;
  const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
  if (n >= 0) return n;
  if (errno == EINTR) return kWouldBlock;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  return waitReadable(fd, -1, deadline) == 1 ? kWouldBlock : -1;
}

}  // namespace

struct HttpServer::State {
  Handler handler;
  std::chrono::milliseconds readHeaderTimeout;
  UniqueFd listener;
  UniqueFd wake;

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
  void runConnection(std::uint64_t id, int fd, Clock::time_point accepted);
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
  Request(int fd, RequestParser& parser, boost::beast::flat_buffer& buffer)
      : fd_(fd), parser_(parser), buffer_(buffer) {
    const auto& message = parser.get();
    method_ = std::string(message.method_string());
    std::string_view target(message.target().data(), message.target().size());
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
  const std::string& rawPath() const override { return rawPath_; }
  const std::string& rawQuery() const override { return rawQuery_; }
  const Headers& headers() const override { return headers_; }
  int clientFd() const override { return fd_; }

  bool clientGone() override {
    if (gone_) return true;
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) gone_ = true;
    return gone_;
  }

  BodyStatus readBody(std::size_t limit, std::string& out) override {
    if (parser_.is_done()) return take(out);
    if (const auto length = parser_.content_length(); length && *length > limit) return BodyStatus::tooLarge;
    if (parser_.get().version() >= 11 && equalFoldASCII(headers_.get("Expect"), "100-continue")) {
      if (!sendText(fd_, "HTTP/1.1 100 Continue\r\n\r\n")) return BodyStatus::failed;
    }
    parser_.body_limit(limit);
    parser_.eager(true);
    const auto deadline = Clock::now() + kBodyTimeout;
    for (;;) {
      if (buffer_.size() > 0) {
        boost::beast::error_code ec;
        const auto used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::body_limit) return BodyStatus::tooLarge;
        if (ec && ec != http::error::need_more) return BodyStatus::failed;
        if (parser_.is_done()) return take(out);
        if (!ec && used > 0) continue;
      }
      auto space = buffer_.prepare(64 * 1024);
      const ssize_t n = receive(fd_, space.data(), space.size(), deadline);
      if (n == kWouldBlock) continue;
      if (n <= 0) return BodyStatus::failed;
      buffer_.commit(static_cast<std::size_t>(n));
    }
  }

  bool bodyRead() const { return parser_.is_done(); }

 private:
  BodyStatus take(std::string& out) {
    out.swap(parser_.get().body());
    parser_.get().body().clear();
    return BodyStatus::ok;
  }

  int fd_;
  RequestParser& parser_;
  boost::beast::flat_buffer& buffer_;
  std::string method_;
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
      iovec iov[2] = {{head.data(), head.size()}, {pending_.data(), pending_.size()}};
      const bool ok = sendAll(fd_, iov, pending_.empty() ? 1 : 2);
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
    std::array<iovec, 4> iov{};
    int count = 0;
    if (!pending_.empty()) {
      iov[count++] = {size, static_cast<std::size_t>(sizeLength)};
      iov[count++] = {pending_.data(), pending_.size()};
      iov[count++] = {const_cast<char*>(kCrlf), 2};
    }
    if (last) iov[count++] = {const_cast<char*>(kLast), 5};
    if (count == 0) return true;
    const bool ok = sendAll(fd_, iov.data(), count);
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
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  char sink[16 * 1024];
  std::size_t drained = 0;
  while (drained < (64u << 20) && waitReadable(fd, -1, deadline) == 1) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void answerBadRequest(int fd) { sendText(fd, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request"); }

}  // namespace

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds readHeaderTimeout)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->readHeaderTimeout = readHeaderTimeout;
  state_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

HttpServer::~HttpServer() {
  (void)shutdown(Clock::now());
}

Result<std::string> HttpServer::listen(const std::string& hostIn, const std::string& port) {
  const std::string host = hostIn == "localhost" ? "127.0.0.1" : hostIn;
  const std::string address = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  const auto listenError = [&](std::string_view op, int err) {
    return fail(Error::fromErrno(sprintf("listen tcp %s: %s: %s", address, op, errnoText(err)), err));
  };
  char* end = nullptr;
  const unsigned long portNumber = port.empty() ? 0 : std::strtoul(port.c_str(), &end, 10);
  if ((!port.empty() && *end != '\0') || portNumber > 65535) {
    return fail(sprintf("listen tcp %s: address %s: invalid port", address, port));
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (host.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<std::uint16_t>(portNumber));
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) {
      return fail(sprintf("listen tcp %s: invalid address", address));
    }
    family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<std::uint16_t>(portNumber));
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) {
      return fail(sprintf("listen tcp %s: invalid address", address));
    }
    length = sizeof(sockaddr_in);
  }
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return listenError("socket", errno);
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return listenError("bind", errno);
  if (::listen(fd.get(), 4096) != 0) return listenError("listen", errno);
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
  const unsigned boundPort = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  state_->listener = std::move(fd);
  return family == AF_INET6 ? sprintf("[%s]:%d", host, boundPort) : sprintf("%s:%d", host, boundPort);
}

void HttpServer::serve(EndCallback onEnd) {
  State& st = *state_;
  st.acceptThread = std::thread([&st, self = state_, onEnd = std::move(onEnd)]() mutable {
    st.acceptLoop(std::move(self), std::move(onEnd));
  });
}

void HttpServer::State::acceptLoop(std::shared_ptr<State> self, EndCallback onEnd) {
  pthread_setname_np(pthread_self(), "apiproxy-accept");
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    const int ready = waitReadable(listener.get(), wake.get(), std::nullopt);
    if (ready == 2 || stopping()) break;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN || err == ECONNABORTED) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of resources for a moment: wait and try again, as Go's server does.
        backoff = backoff == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5)
                                                          : std::min(backoff * 2, std::chrono::milliseconds(1000));
        if (waitReadable(wake.get(), -1, Clock::now() + backoff) != 0) break;
        continue;
      }
      if (onEnd) onEnd(Error::fromErrno(sprintf("accept tcp: %s", errnoText(err)), err));
      return;
    }
    backoff = std::chrono::milliseconds(0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu);
      if (shuttingDown) {
        ::close(fd);
        break;
      }
      id = nextID++;
      conns[id] = Conn{fd, false};
    }
    const auto accepted = Clock::now();
    std::thread([self, id, fd, accepted] { self->runConnection(id, fd, accepted); }).detach();
  }
  if (onEnd) onEnd(std::nullopt);
}

void HttpServer::State::runConnection(std::uint64_t id, int fd, Clock::time_point accepted) {
  pthread_setname_np(pthread_self(), "apiproxy-conn");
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
  ::close(fd);
}

void HttpServer::State::serveConnection(std::uint64_t id, int fd, Clock::time_point accepted) {
  boost::beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    // Between requests the connection is idle: a shutdown closes it.
    if (buffer.size() == 0) {
      if (!setIdle(id, true)) return;
      const int ready = waitReadable(fd, wake.get(),
                                     first ? std::optional(accepted + readHeaderTimeout) : std::nullopt);
      if (!setIdle(id, false) || ready != 1) return;
    }
    const auto headerDeadline = first ? accepted + readHeaderTimeout : Clock::now() + readHeaderTimeout;
    first = false;
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // The body's limit is set once the handler asks for the body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    while (!parser.is_header_done()) {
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
    Request request(fd, parser, buffer);
    Writer writer(fd, request.method() == "HEAD", !keepAlive || stopping());
    handler(request, writer);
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
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(st.wake.get(), &one, sizeof one);
    }
  }
  {
    std::lock_guard join(st.joinMu);
    if (st.acceptThread.joinable() && st.acceptThread.get_id() != std::this_thread::get_id()) st.acceptThread.join();
  }
  std::unique_lock lock(st.mu);
  if (st.cv.wait_until(lock, deadline, [&] { return st.conns.empty(); })) return {};
  // Cut what is still running; the threads close their own descriptors.
  for (const auto& [id, conn] : st.conns) ::shutdown(conn.fd, SHUT_RDWR);
  st.cv.wait(lock, [&] { return st.conns.empty(); });
  return fail(Error("context deadline exceeded", errDeadlineExceeded()));
}

}  // namespace orvane::apiproxy
