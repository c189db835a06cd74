#include "support/fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

namespace orvane::testing {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void putLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

RecordedRequest parseRequestHead(const std::string& head) {
  RecordedRequest request;
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string path = request.target;
  // A proxy request names the whole URL.
  if (const auto scheme = path.find("://"); scheme != std::string::npos && path.front() != '/') {
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  const auto q = path.find('?');
  request.path = path.substr(0, q);
  if (q != std::string::npos) request.query = path.substr(q + 1);
  while (lineEnd != std::string::npos && lineEnd < head.size()) {
    const auto next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    lineEnd = next;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const { return headerCount(name) > 0; }

std::size_t RecordedRequest::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return equalFold(h.first, name); }));
}

void Gate::open(std::size_t index) {
  std::lock_guard lock(mu_);
  allowed_ = std::max(allowed_, index);
  cv_.notify_all();
}

bool Gate::wait(std::size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return allowed_ >= index; });
}

FakeAnswer jsonAnswer(int status, std::string body) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

FakeAnswer sseAnswer(std::vector<std::string> events, std::chrono::milliseconds pause) {
  FakeAnswer answer;
  answer.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}};
  answer.body.clear();
  for (auto& event : events) answer.events.emplace_back(pause, std::move(event));
  return answer;
}

std::string gzipStored(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::string_view rest = data;
  do {
    const std::size_t n = std::min<std::size_t>(rest.size(), 65535);
    const bool last = n == rest.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(rest.substr(0, n));
    rest.remove_prefix(n);
  } while (!rest.empty());
  putLE32(out, crc32(data));
  putLE32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// The port stays bound, never listened on, for the rest of the process: a
// port closed again could be taken by a server of a test running beside
// this one, which would then get this test's requests.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

struct FakeProvider::State {
  int listener = -1;
  int wake = -1;
  int port = 0;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> recording{true};

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  FakeAnswer fallback;
  std::deque<FakeAnswer> scripted;
  std::function<FakeAnswer(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> recorded;
  std::size_t requestTotal = 0;
  std::size_t connections = 0;
  std::vector<int> open;
  std::size_t running = 0;

  // Waits for readability of fd or the stop signal; false on stop/timeout.
  bool waitReadable(int fd, int timeoutMs) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && fds[0].revents != 0 && fds[1].revents == 0;
    }
  }
  bool pause(std::chrono::milliseconds d) const {
    if (d.count() <= 0) return !stopping;
    pollfd fd{wake, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(d.count()));
    return !stopping;
  }

  FakeAnswer choose(const RecordedRequest& request) {
    std::lock_guard lock(mu);
    ++requestTotal;
    if (recording) recorded.push_back(request);
    cv.notify_all();
    if (!scripted.empty()) {
      FakeAnswer answer = std::move(scripted.front());
      scripted.pop_front();
      return answer;
    }
    if (handler) return handler(request);
    return fallback;
  }

  void acceptLoop(const std::shared_ptr<State>& self) {
    while (waitReadable(listener, -1)) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::size_t id = 0;
      {
        std::lock_guard lock(mu);
        id = ++connections;
        open.push_back(fd);
        ++running;
      }
      std::thread([self, fd, id] {
        self->serve(fd, id);
        std::lock_guard lock(self->mu);
        std::erase(self->open, fd);
        ::close(fd);
        --self->running;
        self->cv.notify_all();
      }).detach();
    }
  }

  void serve(int fd, std::size_t id) {
    std::string buffer;
    char chunk[64 * 1024];
    for (;;) {
      std::size_t headerEnd;
      while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!waitReadable(fd, -1)) return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      RecordedRequest request = parseRequestHead(buffer.substr(0, headerEnd));
      request.connection = id;
      buffer.erase(0, headerEnd + 4);
      bool keepAlive = !equalFold(request.header("Connection"), "close");
      if (equalFold(request.header("Transfer-Encoding"), "chunked")) {
        for (;;) {
          std::size_t end;
          while ((end = buffer.find("\r\n")) == std::string::npos) {
            if (!waitReadable(fd, -1)) return;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
          }
          const std::size_t size = std::stoul(buffer.substr(0, end), nullptr, 16);
          while (buffer.size() < end + 2 + size + 2) {
            if (!waitReadable(fd, -1)) return;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
          }
          request.body.append(buffer, end + 2, size);
          buffer.erase(0, end + 2 + size + 2);
          if (size == 0) break;
        }
      } else {
        const std::string length = request.header("Content-Length");
        const std::size_t size = length.empty() ? 0 : std::stoul(length);
        while (buffer.size() < size) {
          if (!waitReadable(fd, -1)) return;
          const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) return;
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, size);
        buffer.erase(0, size);
      }
      const FakeAnswer answer = choose(request);
      if (answer.closeWithoutAnswer) return;
      if (!pause(answer.delay)) return;
      std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Fake\r\n";
      for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
      if (!answer.events.empty()) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        if (!sendAll(fd, out)) return;
        for (std::size_t i = 0; i < answer.events.size(); ++i) {
          if (!pause(answer.events[i].first)) return;
          if (answer.gate && i > 0 && !answer.gate->wait(i, std::chrono::seconds(10))) return;
          const std::string& event = answer.events[i].second;
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", event.size());
          if (!sendAll(fd, std::string(size) + event + "\r\n")) return;
        }
        if (!sendAll(fd, "0\r\n\r\n")) return;
      } else {
        const std::string body = answer.gzip ? gzipStored(answer.body) : answer.body;
        if (answer.gzip) out += "Content-Encoding: gzip\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        if (request.method != "HEAD") out += body;
        if (!sendAll(fd, out)) return;
      }
      if (!keepAlive) return;
    }
  }
};

FakeProvider::FakeProvider() : state_(std::make_shared<State>()) {
  State& st = *state_;
  st.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(st.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(st.listener, 1024);
  socklen_t length = sizeof addr;
  ::getsockname(st.listener, reinterpret_cast<sockaddr*>(&addr), &length);
  st.port = ntohs(addr.sin_port);
  st.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  st.acceptThread = std::thread([self = state_] { self->acceptLoop(self); });
}

FakeProvider::~FakeProvider() {
  State& st = *state_;
  st.stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(st.wake, &one, sizeof one);
  st.acceptThread.join();
  std::unique_lock lock(st.mu);
  for (const int fd : st.open) ::shutdown(fd, SHUT_RDWR);
  st.cv.wait_for(lock, std::chrono::seconds(10), [&] { return st.running == 0; });
  lock.unlock();
  ::close(st.listener);
}

int FakeProvider::port() const { return state_->port; }
std::string FakeProvider::baseURL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeProvider::setDefault(FakeAnswer answer) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(answer);
}

void FakeProvider::script(std::vector<FakeAnswer> answers) {
  std::lock_guard lock(state_->mu);
  for (auto& answer : answers) state_->scripted.push_back(std::move(answer));
}

void FakeProvider::setHandler(std::function<FakeAnswer(const RecordedRequest&)> handler) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

std::size_t FakeProvider::requestCount() const {
  std::lock_guard lock(state_->mu);
  return state_->requestTotal;
}

std::size_t FakeProvider::connectionCount() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

std::size_t FakeProvider::activeConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

bool FakeProvider::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->requestTotal >= count; });
}

void FakeProvider::setRecording(bool on) { state_->recording = on; }

}  // namespace orvane::testing
