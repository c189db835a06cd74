#include "agent/net/event_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/net/event_loop.h"
#include "agent/net/event_loop_asio.h"
#include "agent/net/request_head_limit.h"
#include "common/gofmt.h"
#include "platform/event_fd.h"
#include "platform/fd_io.h"
#include "platform/heap_memory.h"
#include "platform/tcp.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace orvane::net {
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace {

using Clock = std::chrono::steady_clock;
using Tcp = asio::ip::tcp;
using RequestParser = http::request_parser<http::string_body>;
using ErrorCode = boost::system::error_code;

// The parser's own limit sits above the head's, so that a large head is
// answered 431 rather than failing in the parser.
constexpr std::size_t kHeaderLimit = kMaxHeadBytes + 64 * 1024;
// The body of a request is read within this time (the header has its own
// limit); a local client sends it from memory.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
// A response body is held this long before it goes out chunked.
constexpr std::size_t kHoldLimit = 16 * 1024;
constexpr std::size_t kReadPiece = 16 * 1024;
// Buffers grown past this by one answer are given back when it ends, so an
// idle or quiet connection keeps little.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// Closing with unread input: how long and how much is drained first.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64u << 20;

// Closed connections after which, once few are left open, the heap is
// trimmed.
constexpr std::size_t kTrimAfterClosing = 64;

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request";

std::string reasonPhrase(int status) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  if (reason == "<unknown-status>") return sprintf("status code %d", status);
  return std::string(reason);
}

void releaseIfLarge(std::string& text) {
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
  else text.clear();
}

class Connection;

}  // namespace

struct EventServer::State {
  Handler handler;
  Settings settings;
  std::unique_ptr<EventLoop> loop;
  platform::TcpListener listener;
  bool ipv6 = false;
  platform::EventFd wake;

  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns;
  // Connections closed since the heap was last trimmed.
  std::size_t closedSinceTrim = 0;
  std::thread acceptThread;
  std::mutex joinMu;
  std::mutex shutdownMu;

  bool stopping() {
    std::lock_guard lock(mu);
    return shuttingDown;
  }
  void acceptLoop(const std::shared_ptr<State>& self, const EndCallback& onEnd);
  void forget(Connection* connection);
};

namespace {

class Exchange;

// One client connection, on one loop thread from its first byte to its
// close: it reads request heads, hands each request to the handler as an
// exchange and writes its answer.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<EventServer::State> server, Reactor& reactor, asio::io_context& io, UniqueFd fd,
             Clock::time_point accepted)
      : server_(std::move(server)), reactor_(reactor), socket_(io), timer_(io), accepted_(accepted) {
    ErrorCode ec;
    socket_.assign(server_->ipv6 ? Tcp::v6() : Tcp::v4(), fd.release(), ec);
  }

  void start() { awaitRequest(); }

  // Between requests a shutdown closes the connection; during one it closes
  // after the answer.
  void onShutdown() {
    closeAfter_ = true;
    if (idle_) close();
  }
  void cut() { close(); }

  Reactor& reactor() { return reactor_; }
  RequestParser& parser() { return *parser_; }
  bool closed() const { return closed_; }

  // ---- the exchange's calls ----
  void readBody(std::size_t limit, std::function<void(ServerExchange::BodyStatus, std::string)> done);
  void feedBody();
  void endBody(ServerExchange::BodyStatus status);
  void watchClient();
  Headers& header() { return header_; }
  void writeHeader(int status) {
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) {
    if (status_ == 0) status_ = 200;
    if (broken_) return false;
    if (!bodyAllowed() || data.empty()) return true;
    pending_.append(data);
    if (pending_.size() >= kHoldLimit) return flush();
    return true;
  }
  bool flush() {
    if (status_ == 0) status_ = 200;
    if (broken_) return false;
    if (!headerSent_) queueHeader(std::nullopt);
    queueChunk(false);
    startWrite();
    return !broken_;
  }
  std::size_t unsent() const { return outbox_.size() + inflight_.size() + pending_.size(); }
  void onDrained(std::function<void()> drained) {
    if (!writing_ && outbox_.empty()) {
      reactor_.post(std::move(drained));
      return;
    }
    drained_.push_back(std::move(drained));
  }
  void finish();
  void abort() {
    aborted_ = true;
    finish();
  }
  void setClientGone(std::function<void()> gone) {
    gone_ = std::move(gone);
    watchClient();
  }
  bool clientGone() const { return clientGone_; }

 private:
  bool bodyAllowed() const { return !head_ && status_ != 204 && status_ != 304 && !(status_ >= 100 && status_ < 200); }

  // The deadline of what the connection waits for now. The timer is moved
  // only when the deadline comes earlier than it is set for; a later one is
  // taken up when it fires, so the phases of a request cost no timer calls.
  void armTimer(Clock::time_point deadline) {
    deadline_ = deadline;
    if (!timerSet_ || deadline < timerAt_) setTimer(deadline);
  }
  void stopTimer() { deadline_ = Clock::time_point::max(); }
  void setTimer(Clock::time_point at) {
    timerSet_ = true;
    timerAt_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const ErrorCode& ec) {
      if (ec || self->closed_) return;
      self->timerSet_ = false;
      if (self->deadline_ == Clock::time_point::max()) return;
      if (Clock::now() >= self->deadline_) return self->close();
      self->setTimer(self->deadline_);
    });
  }

  // Waits for the next request's first byte without holding a buffer.
  void awaitRequest() {
    if (closed_) return;
    if (buffer_.size() > 0) return readHead();
    idle_ = true;
    if (closeAfter_) return close();
    armTimer(first_ ? accepted_ + server_->settings.readHeaderTimeout : Clock::now() + server_->settings.idleTimeout);
    socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](const ErrorCode& ec) {
      self->idle_ = false;
      if (ec || self->closed_) return self->close();
      self->readHead();
    });
  }

  void readHead() {
    if (closed_) return;
    idle_ = false;
    armTimer(first_ ? accepted_ + server_->settings.readHeaderTimeout
                    : Clock::now() + server_->settings.readHeaderTimeout);
    first_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's limit is set once the handler asks for the body.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parseHead();
  }

  void parseHead() {
    if (buffer_.size() > 0) {
      const std::string_view received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      if (requestHeadTooLarge(received)) return refuse(requestHeadTooLargeAnswer());
      ErrorCode ec;
      const auto used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec && ec != http::error::need_more) return refuse(kBadRequest);
      if (parser_->is_header_done()) return dispatch();
    }
    socket_.async_read_some(buffer_.prepare(kReadPiece), [self = shared_from_this()](const ErrorCode& ec, std::size_t n) {
      if (ec || self->closed_) return self->close();
      self->buffer_.commit(n);
      self->parseHead();
    });
  }

  // Answers a request the server itself refuses, then closes.
  void refuse(std::string_view answer) {
    stopTimer();
    outbox_.assign(answer);
    closeAfter_ = true;
    lingerAfter_ = true;
    finishing_ = true;
    startWrite();
  }

  void dispatch();

  void queueHeader(std::optional<std::size_t> length) {
    headerSent_ = true;
    std::string& out = outbox_;
    out.append("HTTP/1.1 ").append(std::to_string(status_)).append(" ").append(reasonPhrase(status_)).append("\r\n");
    for (const auto& field : header_.fields()) out.append(field.name).append(": ").append(field.value).append("\r\n");
    if (length) {
      out.append("Content-Length: ").append(std::to_string(*length)).append("\r\n");
    } else if (bodyAllowed()) {
      chunked_ = true;
      out.append("Transfer-Encoding: chunked\r\n");
    }
    if (closeAfter_) out.append("Connection: close\r\n");
    out.append("\r\n");
  }

  void queueChunk(bool last) {
    if (!chunked_) {
      pending_.clear();
      return;
    }
    if (!pending_.empty()) {
      char size[24];
      const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
      outbox_.append(size, static_cast<std::size_t>(sizeLength)).append(pending_).append("\r\n");
      pending_.clear();
    }
    if (last) outbox_.append("0\r\n\r\n");
  }

  void startWrite() {
    if (writing_ || closed_) return;
    if (outbox_.empty()) return writesDone();
    writing_ = true;
    inflight_.swap(outbox_);
    // A write under way bounds the wait for the reader, unless a deadline
    // of its own runs (the body that a 100 Continue asked for).
    const bool writeBound = server_->settings.writeTimeout.count() > 0 && deadline_ == Clock::time_point::max();
    if (writeBound) armTimer(Clock::now() + server_->settings.writeTimeout);
    asio::async_write(socket_, asio::buffer(inflight_), [self = shared_from_this(), writeBound](const ErrorCode& ec, std::size_t) {
      self->writing_ = false;
      releaseIfLarge(self->inflight_);
      if (ec) {
        self->broken_ = true;
        self->close();
        return;
      }
      if (writeBound) self->stopTimer();
      self->startWrite();
    });
  }

  // Everything queued has gone out.
  void writesDone() {
    auto drained = std::move(drained_);
    drained_.clear();
    for (auto& fn : drained) fn();
    if (!finishing_ || writing_ || !outbox_.empty() || closed_) return;
    finishing_ = false;
    endExchange();
  }

  void endExchange();
  void lingeringClose();

 public:
  void close();

 private:
  std::shared_ptr<EventServer::State> server_;
  Reactor& reactor_;
  Tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerAt_;
  bool timerSet_ = false;
  Clock::time_point accepted_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<Exchange> exchange_;
  bool first_ = true;
  bool idle_ = false;
  bool closed_ = false;
  bool closeAfter_ = false;
  bool lingerAfter_ = false;

  // The answer under way.
  bool head_ = false;
  int status_ = 0;
  Headers header_;
  std::string pending_;
  std::string outbox_;
  std::string inflight_;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  bool aborted_ = false;
  bool writing_ = false;
  bool finishing_ = false;
  bool continued_ = false;
  std::vector<std::function<void()>> drained_;
  std::function<void(ServerExchange::BodyStatus, std::string)> bodyDone_;
  std::function<void()> gone_;
  bool clientGone_ = false;
  bool watching_ = false;
};

// One request as the handler sees it; after its answer is finished it
// no longer reaches the connection.
class Exchange final : public ServerExchange {
 public:
  explicit Exchange(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    const auto& message = connection_->parser().get();
    method_ = std::string(message.method_string());
    std::string_view target(message.target().data(), message.target().size());
    if (target.starts_with("http://") || target.starts_with("https://")) {
      const auto slash = target.find('/', target.find("://") + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const auto q = target.find('?');
    rawPath_ = std::string(target.substr(0, q));
    if (q != std::string_view::npos) rawQuery_ = std::string(target.substr(q + 1));
    for (const auto& field : message) headers_.add(std::string(field.name_string()), std::string(field.value()));
  }

  const std::string& method() const override { return method_; }
  const std::string& rawPath() const override { return rawPath_; }
  const std::string& rawQuery() const override { return rawQuery_; }
  const Headers& headers() const override { return headers_; }
  Reactor& reactor() override { return connection_->reactor(); }

  void readBody(std::size_t limit, std::function<void(BodyStatus, std::string)> done) override {
    if (ended_) return done(BodyStatus::failed, {});
    connection_->readBody(limit, std::move(done));
  }
  void keepUntilEnd(std::shared_ptr<void> owner) override {
    if (!ended_) owner_ = std::move(owner);
  }
  void onClientGone(std::function<void()> gone) override {
    if (!ended_) connection_->setClientGone(std::move(gone));
  }
  bool clientGone() const override { return ended_ || connection_->clientGone() || connection_->closed(); }

  Headers& header() override { return connection_->header(); }
  void writeHeader(int status) override {
    if (!ended_) connection_->writeHeader(status);
  }
  bool write(std::string_view data) override { return !ended_ && connection_->write(data); }
  bool flush() override { return !ended_ && connection_->flush(); }
  std::size_t unsent() const override { return ended_ ? 0 : connection_->unsent(); }
  void onDrained(std::function<void()> drained) override {
    if (ended_) return connection_->reactor().post(std::move(drained));
    connection_->onDrained(std::move(drained));
  }
  void finish() override {
    if (ended_) return;
    ended_ = true;
    connection_->finish();
  }
  void abort() override {
    if (ended_) return;
    ended_ = true;
    connection_->abort();
  }

  // The answer is over, or the connection closed under it. The owner goes
  // from the loop: it may be what called in here.
  void end() {
    ended_ = true;
    if (owner_) connection_->reactor().post([owner = std::move(owner_)] {});
    owner_.reset();
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string method_;
  std::string rawPath_;
  std::string rawQuery_;
  Headers headers_;
  std::shared_ptr<void> owner_;
  bool ended_ = false;
};

void Connection::dispatch() {
  stopTimer();
  const auto& message = parser_->get();
  if (!message.keep_alive() || server_->stopping()) closeAfter_ = true;
  head_ = message.method() == http::verb::head;
  status_ = 0;
  header_.clear();
  headerSent_ = chunked_ = broken_ = aborted_ = finishing_ = continued_ = false;
  clientGone_ = watching_ = false;
  gone_ = nullptr;
  exchange_ = std::make_shared<Exchange>(shared_from_this());
  server_->handler(exchange_);
}

void Connection::readBody(std::size_t limit, std::function<void(ServerExchange::BodyStatus, std::string)> done) {
  using BodyStatus = ServerExchange::BodyStatus;
  RequestParser& parser = *parser_;
  if (parser.is_done()) {
    std::string body;
    body.swap(parser.get().body());
    return done(BodyStatus::ok, std::move(body));
  }
  if (const auto length = parser.content_length(); length && *length > limit) return done(BodyStatus::tooLarge, {});
  parser.body_limit(limit);
  parser.eager(true);
  armTimer(Clock::now() + kBodyTimeout);
  if (!continued_ && parser.get().version() >= 11 &&
      equalFoldASCII(std::string_view(parser.get()[http::field::expect]), "100-continue")) {
    outbox_.append("HTTP/1.1 100 Continue\r\n\r\n");
    startWrite();
  }
  continued_ = true;
  bodyDone_ = std::move(done);
  feedBody();
}

// Feeds the parser from what is buffered, then from the socket.
void Connection::feedBody() {
  using BodyStatus = ServerExchange::BodyStatus;
  for (;;) {
    if (buffer_.size() == 0) break;
    ErrorCode ec;
    const auto used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::body_limit) return endBody(BodyStatus::tooLarge);
    if (ec && ec != http::error::need_more) return endBody(BodyStatus::failed);
    if (parser_->is_done()) return endBody(BodyStatus::ok);
    if (ec || used == 0) break;
  }
  socket_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](const ErrorCode& ec, std::size_t n) {
    if (ec || self->closed_) return self->endBody(BodyStatus::failed);
    self->buffer_.commit(n);
    self->feedBody();
  });
}

void Connection::endBody(ServerExchange::BodyStatus status) {
  stopTimer();
  auto done = std::move(bodyDone_);
  bodyDone_ = nullptr;
  if (!done) return;
  std::string body;
  if (status == ServerExchange::BodyStatus::ok) body.swap(parser_->get().body());
  done(status, std::move(body));
}

void Connection::watchClient() {
  if (watching_ || clientGone_ || closed_ || !gone_ || !parser_ || !parser_->is_done()) return;
  watching_ = true;
  socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](const ErrorCode& ec) {
    self->watching_ = false;
    if (self->closed_ || !self->gone_ || self->exchange_ == nullptr) return;
    bool sentMore = false;
    if (ec || platform::peerGone(self->socket_.native_handle(), &sentMore)) {
      self->clientGone_ = true;
      auto gone = std::move(self->gone_);
      self->gone_ = nullptr;
      gone();
      return;
    }
    // The client sent its next request already: stop watching.
    if (sentMore) return;
    self->watchClient();
  });
}

void Connection::finish() {
  stopTimer();
  // A handler that answered nothing (its client went away) gets nothing
  // written; the connection closes.
  if (status_ == 0 || broken_) return close();
  const bool bodyRead = parser_->is_done();
  if (!bodyRead) {
    closeAfter_ = true;
    lingerAfter_ = true;
  }
  if (aborted_) {
    if (!headerSent_) queueHeader(std::nullopt);
    if (chunked_ && !pending_.empty()) {
      char size[24];
      const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
      outbox_.append(size, static_cast<std::size_t>(sizeLength)).append(pending_).append("\r\n");
    }
    pending_.clear();
    closeAfter_ = true;
  } else if (!headerSent_) {
    const bool allowed = bodyAllowed();
    queueHeader(allowed ? std::optional(pending_.size()) : std::nullopt);
    if (allowed) outbox_.append(pending_);
    pending_.clear();
  } else {
    queueChunk(true);
  }
  finishing_ = true;
  startWrite();
}

void Connection::endExchange() {
  if (exchange_) exchange_->end();
  exchange_.reset();
  gone_ = nullptr;
  header_.clear();
  releaseIfLarge(pending_);
  releaseIfLarge(outbox_);
  parser_.reset();
  if (closeAfter_) {
    if (lingerAfter_) return lingeringClose();
    return close();
  }
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  awaitRequest();
}

void Connection::lingeringClose() {
  ErrorCode ec;
  socket_.shutdown(Tcp::socket::shutdown_send, ec);
  armTimer(Clock::now() + kLingerTime);
  auto drained = std::make_shared<std::size_t>(0);
  auto sink = std::make_shared<std::array<char, 16 * 1024>>();
  auto step = std::make_shared<std::function<void()>>();
  *step = [self = shared_from_this(), drained, sink, step] {
    self->socket_.async_read_some(asio::buffer(*sink), [self, drained, sink, step](const ErrorCode& ec, std::size_t n) {
      *drained += n;
      if (ec || self->closed_ || *drained >= kLingerBytes) {
        *step = nullptr;
        return self->close();
      }
      (*step)();
    });
  };
  (*step)();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  idle_ = false;
  deadline_ = Clock::time_point::max();
  ErrorCode ec;
  timer_.cancel(ec);
  socket_.close(ec);
  if (exchange_) exchange_->end();
  // The handler learns of the end through the exchange; its callbacks run
  // once, from the loop.
  if (gone_) {
    clientGone_ = true;
    reactor_.post(std::move(gone_));
    gone_ = nullptr;
  }
  auto drained = std::move(drained_);
  drained_.clear();
  for (auto& fn : drained) reactor_.post(std::move(fn));
  exchange_.reset();
  server_->forget(this);
}

}  // namespace

void EventServer::State::forget(Connection* connection) {
  std::shared_ptr<Connection> last;  // released after the lock
  bool trim = false;
  {
    std::lock_guard lock(mu);
    const auto it = conns.find(connection);
    if (it == conns.end()) return;
    last = std::move(it->second);
    conns.erase(it);
    cv.notify_all();
    // After a burst the allocator keeps what the connections freed in its
    // per-thread arenas; once most of them are gone it goes back.
    ++closedSinceTrim;
    if (closedSinceTrim >= kTrimAfterClosing && conns.size() <= closedSinceTrim / 4) {
      trim = true;
      closedSinceTrim = 0;
    }
  }
  last.reset();
  if (trim) platform::releaseFreedMemory();
}

void EventServer::State::acceptLoop(const std::shared_ptr<State>& self, const EndCallback& onEnd) {
  auto backoff = std::chrono::milliseconds(0);
  const auto pause = [&](std::chrono::milliseconds d) {
    const int fds[] = {wake.fd()};
    const auto woken = platform::waitAnyReadable(std::span(fds, 1), Clock::now() + d);
    return woken && *woken;
  };
  for (;;) {
    if (stopping()) break;
    auto peer = listener.accept();
    if (!peer) {
      if (peer.error().is(errClosed()) || stopping()) break;
      const int err = peer.error().errnum();
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of resources for a moment: wait and try again.
        backoff = backoff == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5)
                                                          : std::min(backoff * 2, std::chrono::milliseconds(1000));
        if (pause(backoff)) break;
        continue;
      }
      if (onEnd) onEnd(peer.error());
      return;
    }
    backoff = std::chrono::milliseconds(0);
    const auto accepted = Clock::now();
    const std::size_t index = loop->nextIndex();
    try {
      auto connection = std::make_shared<Connection>(self, loop->reactor(index), ioContextOf(*loop, index),
                                                     std::move(*peer), accepted);
      {
        std::lock_guard lock(mu);
        if (shuttingDown) break;  // the connection closes here
        conns[connection.get()] = connection;
      }
      loop->reactor(index).post([connection] { connection->start(); });
    } catch (const std::exception&) {
      // No memory for it: this connection closes, the server goes on.
      if (pause(std::chrono::milliseconds(5))) break;
    }
  }
  if (onEnd) onEnd(std::nullopt);
}

EventServer::EventServer(Handler handler, Settings settings) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->settings = settings;
}

EventServer::~EventServer() { (void)shutdown(Clock::now()); }

Result<std::string> EventServer::listen(const std::string& host, const std::string& port) {
  auto listener = platform::TcpListener::listen(host, port);
  if (!listener) return fail(listener.error());
  state_->listener = std::move(*listener);
  state_->ipv6 = state_->listener.address().starts_with("[");
  return state_->listener.address();
}

void EventServer::serve(EndCallback onEnd) {
  State& st = *state_;
  st.loop = std::make_unique<EventLoop>(st.settings.threads, "apiproxy-loop");
  st.acceptThread = platform::startThread("apiproxy-accept", [&st, self = state_, onEnd = std::move(onEnd)] {
    st.acceptLoop(self, onEnd);
  });
}

Status EventServer::shutdown(std::chrono::steady_clock::time_point deadline) {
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
  std::lock_guard serial(st.shutdownMu);
  if (!st.loop) return {};
  const auto each = [&](auto action) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(st.mu);
      for (const auto& [raw, connection] : st.conns) open.push_back(connection);
    }
    for (auto& connection : open) connection->reactor().post([connection, action] { action(*connection); });
  };
  each([](Connection& c) { c.onShutdown(); });
  bool cut = false;
  {
    std::unique_lock lock(st.mu);
    if (!st.cv.wait_until(lock, deadline, [&] { return st.conns.empty(); })) cut = true;
  }
  if (cut) {
    each([](Connection& c) { c.cut(); });
    std::unique_lock lock(st.mu);
    st.cv.wait_for(lock, std::chrono::seconds(5), [&] { return st.conns.empty(); });
  }
  st.loop->stop();
  {
    // Connections the loop never ran again are dropped here.
    std::lock_guard lock(st.mu);
    st.conns.clear();
  }
  // With the loops goes all the work they still held, and with it what
  // that work kept of this server.
  st.loop.reset();
  if (cut) return fail(Error("context deadline exceeded", errDeadlineExceeded()));
  return {};
}

}  // namespace orvane::net
