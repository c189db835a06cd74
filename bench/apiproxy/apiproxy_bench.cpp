// Router benchmark: the latency the router adds and the requests it serves,
// beside nginx as a plain keep-alive reverse proxy, all against the same
// loopback upstream that answers a small JSON body, in the same run.
//
// Each round measures, at 1, 32 and 128 keep-alive connections that send
// their next request as soon as the answer is in (as wrk does): direct
// requests to the upstream, the router (the real program in api-proxy
// mode), nginx with a worker per processor, and at 128 connections nginx
// with one worker for throughput. The added latency of a proxy is its
// percentile minus the direct one of the same round; ratios are router over
// nginx, printed as the median of the rounds with their range.
//
//   bench/apiproxy/run.sh [--rounds N] [--seconds S] [--agent PATH]

#include <atomic>
#include <map>
#include <mutex>

#include "apiproxy/bench_process.h"

namespace {

using namespace std::chrono_literals;
using orvane::bench::Clock;
using orvane::bench::percentile;
using orvane::bench::spread;

struct Options {
  int rounds = 3;
  int seconds = 5;
  std::string nginx;
  std::string agent = ORVANE_AGENT_BIN;
};

// One keep-alive client connection speaking just enough HTTP/1.1.
class Connection {
 public:
  explicit Connection(int port) : port_(port) { fd_ = orvane::bench::connectTo(port); }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool roundTrip(const std::string& request) {
    if (fd_ < 0 && (fd_ = orvane::bench::connectTo(port_)) < 0) return false;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return reset();
    std::size_t headerEnd;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return reset();
    }
    const std::string head = buffer_.substr(0, headerEnd);
    buffer_.erase(0, headerEnd + 4);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const auto at = lower.find("content-length:"); at != std::string::npos) {
      const std::size_t length = std::stoul(head.substr(at + 15));
      while (buffer_.size() < length) {
        if (!fill()) return reset();
      }
      buffer_.erase(0, length);
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t end;
        while ((end = buffer_.find("\r\n")) == std::string::npos) {
          if (!fill()) return reset();
        }
        const std::size_t size = std::stoul(buffer_.substr(0, end), nullptr, 16);
        while (buffer_.size() < end + 2 + size + 2) {
          if (!fill()) return reset();
        }
        buffer_.erase(0, end + 2 + size + 2);
        if (size == 0) break;
      }
    }
    return head.starts_with("HTTP/1.1 200") || reset();
  }

 private:
  bool fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    return false;
  }
  int port_;
  int fd_ = -1;
  std::string buffer_;
};

std::string chatRequest(int port, const std::string& model) {
  const std::string body = R"({"model":")" + model + R"(","messages":[{"role":"user","content":"Hi"}],"max_tokens":16})";
  return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nAuthorization: Bearer agent-placeholder\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Load {
  double p50 = 0;
  double p99 = 0;
  double perSecond = 0;
  std::size_t errors = 0;
};

// `connections` clients, each sending its next request when the answer is
// in, for `seconds` after a second of warm-up.
Load closedLoop(int port, int connections, int seconds) {
  const std::string request = chatRequest(port, "m");
  std::atomic<int> phase{0};  // 0 warm-up, 1 measured, 2 stop
  std::mutex mu;
  std::vector<double> latencies;
  std::size_t errors = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < connections; ++i) {
    workers.emplace_back([&] {
      Connection connection(port);
      std::vector<double> local;
      local.reserve(1 << 16);
      std::size_t failed = 0;
      while (phase.load(std::memory_order_relaxed) < 2) {
        const auto sent = Clock::now();
        const bool ok = connection.roundTrip(request);
        if (phase.load(std::memory_order_relaxed) != 1) continue;
        if (!ok) {
          ++failed;
          continue;
        }
        local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      std::lock_guard lock(mu);
      latencies.insert(latencies.end(), local.begin(), local.end());
      errors += failed;
    });
  }
  std::this_thread::sleep_for(1s);
  phase = 1;
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  phase = 2;
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto& w : workers) w.join();
  Load load;
  load.p50 = percentile(latencies, 0.50);
  load.p99 = percentile(latencies, 0.99);
  load.perSecond = static_cast<double>(latencies.size()) / elapsed;
  load.errors = errors;
  return load;
}

// An upstream that streams events stamped with the steady clock at the moment
// each is written, so a reader in this process sees each event's delay.
class StampedEventServer {
 public:
  StampedEventServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread([fd] { serve(fd); }).detach();
      }
    });
  }
  ~StampedEventServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  static constexpr int kEvents = 200;

 private:
  static void serve(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string buffer;
    char chunk[8192];
    while (buffer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return (void)::close(fd);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < kEvents; ++i) {
      std::this_thread::sleep_for(5ms);
      const auto stamp = Clock::now().time_since_epoch().count();
      const std::string event = "data: " + std::to_string(stamp) + "\n\n";
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", event.size());
      const std::string out = size + event + "\r\n";
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) <= 0) break;
    }
    ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    ::close(fd);
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::vector<double> eventDelays(int port) {
  std::vector<double> delays;
  const int fd = orvane::bench::connectTo(port);
  if (fd < 0) return delays;
  const std::string request = chatRequest(port, "sse");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string buffer;
  char chunk[8192];
  std::size_t scanned = 0;
  while (delays.size() < static_cast<std::size_t>(StampedEventServer::kEvents)) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    const auto now = Clock::now().time_since_epoch().count();
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t at; (at = buffer.find("data: ", scanned)) != std::string::npos;) {
      const auto end = buffer.find('\n', at);
      if (end == std::string::npos) break;
      const long long stamp = std::stoll(buffer.substr(at + 6, end - at - 6));
      delays.push_back(static_cast<double>(now - stamp) / 1e6);
      scanned = end;
    }
  }
  ::close(fd);
  return delays;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--rounds") options.rounds = std::stoi(value);
    else if (name == "--seconds") options.seconds = std::stoi(value);
    else if (name == "--nginx") options.nginx = value;
    else if (name == "--agent") options.agent = value;
  }
  orvane::bench::raiseDescriptorLimit();

  orvane::testing::FakeProvider upstream;
  upstream.setRecording(false);
  upstream.setDefault(orvane::testing::jsonAnswer(
      200, R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Hello!"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})"));
  StampedEventServer events;

  const std::string config = R"({"listenAddress":"127.0.0.1:0","providers":[)"
                             R"({"id":"json","baseUrl":"http://127.0.0.1:)" + std::to_string(upstream.port()) +
                             R"(","apiKey":"k","models":["m"],"enabled":true},)"
                             R"({"id":"sse","baseUrl":"http://127.0.0.1:)" + std::to_string(events.port()) +
                             R"(","apiKey":"k","models":["sse"],"enabled":true}]})";
  orvane::bench::Child router({options.agent, "api-proxy"});
  const int routerPort = orvane::bench::startRouter(router, config);
  if (routerPort == 0) {
    std::fprintf(stderr, "router did not start\n");
    return 1;
  }
  orvane::bench::Nginx nginx(options.nginx, upstream.port(), "auto");
  orvane::bench::Nginx nginxOne(options.nginx, upstream.port(), "1");
  if (!nginx.running() || !nginxOne.running()) {
    std::fprintf(stderr, "nginx is needed as the reference (pass --nginx PATH)\n");
    return 1;
  }

  const int connectionCounts[] = {1, 32, 128};
  // Per connection count: ratios of the router's added p50 and p99 to
  // nginx's, and of their requests per second; one entry per round.
  std::map<int, std::vector<double>> p50Ratio, p99Ratio, rateRatio;
  std::vector<double> rateRatioOne;
  std::printf("%d rounds, %d s per measurement, closed loop\n", options.rounds, options.seconds);
  std::printf("%5s %5s %-9s %9s %9s %9s %9s %10s %6s\n", "round", "conns", "target", "p50 ms", "p99 ms", "+p50 ms",
              "+p99 ms", "req/s", "errors");
  for (int round = 1; round <= options.rounds; ++round) {
    for (const int connections : connectionCounts) {
      const Load direct = closedLoop(upstream.port(), connections, options.seconds);
      const Load routed = closedLoop(routerPort, connections, options.seconds);
      const Load proxied = closedLoop(nginx.port(), connections, options.seconds);
      const auto row = [&](const char* name, const Load& load) {
        std::printf("%5d %5d %-9s %9.3f %9.3f %9.3f %9.3f %10.0f %6zu\n", round, connections, name, load.p50, load.p99,
                    load.p50 - direct.p50, load.p99 - direct.p99, load.perSecond, load.errors);
      };
      row("direct", direct);
      row("router", routed);
      row("nginx", proxied);
      p50Ratio[connections].push_back((routed.p50 - direct.p50) / std::max(proxied.p50 - direct.p50, 1e-6));
      p99Ratio[connections].push_back((routed.p99 - direct.p99) / std::max(proxied.p99 - direct.p99, 1e-6));
      rateRatio[connections].push_back(routed.perSecond / proxied.perSecond);
      if (connections == 128) {
        const Load one = closedLoop(nginxOne.port(), connections, options.seconds);
        row("nginx-1w", one);
        rateRatioOne.push_back(routed.perSecond / one.perSecond);
      }
      std::fflush(stdout);
    }
  }

  std::printf("\nrouter / nginx, median (range) of %d rounds:\n", options.rounds);
  std::printf("%5s %22s %22s %22s\n", "conns", "added p50", "added p99", "req/s");
  for (const int connections : connectionCounts) {
    std::printf("%5d %22s %22s %22s\n", connections, spread(p50Ratio[connections]).c_str(),
                spread(p99Ratio[connections]).c_str(), spread(rateRatio[connections]).c_str());
  }
  std::printf("router / nginx with one worker, req/s at 128 connections: %s\n", spread(rateRatioOne).c_str());
  std::printf("goals: added p50 <= 1.0 at 1 and 32; added p99 <= 1.5 at 128; req/s >= 1.0 against one worker\n");

  const auto direct = eventDelays(events.port());
  const auto routed = eventDelays(routerPort);
  std::printf("\nevent stream (%d events, 5 ms apart): direct p50 %.3f ms p99 %.3f ms; router p50 %.3f ms p99 %.3f ms\n",
              StampedEventServer::kEvents, percentile(direct, 0.5), percentile(direct, 0.99), percentile(routed, 0.5),
              percentile(routed, 0.99));
  return 0;
}
