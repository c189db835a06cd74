// Router benchmark: latency at a fixed request rate, maximum throughput and
// event-stream delay, for direct requests, the router (the real program in
// api-proxy mode) and nginx as a plain keep-alive reverse proxy, all against
// the same loopback upstream that answers a small JSON body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_provider.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int rate = 500;
  int seconds = 20;
  int connections = 32;
  int throughputSeconds = 5;
  int throughputConnections = 64;
  std::string nginx;
  // The agent program that runs the router (another build, to compare).
  std::string agent = ORVANE_AGENT_BIN;
};

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One keep-alive client connection speaking just enough HTTP/1.1.
class Connection {
 public:
  explicit Connection(int port) : port_(port) { fd_ = connectTo(port); }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool roundTrip(const std::string& request) {
    if (fd_ < 0 && (fd_ = connectTo(port_)) < 0) return false;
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

// Names the server it goes to in Host, as an agent's client does (the router
// refuses any other).
std::string chatRequest(const std::string& model, int port) {
  const std::string body = R"({"model":")" + model + R"(","messages":[{"role":"user","content":"Hi"}],"max_tokens":16})";
  return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n"
         "Authorization: Bearer agent-placeholder\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct RateResult {
  std::vector<double> latencyMs;
  std::size_t errors = 0;
};

RateResult fixedRate(int port, const Options& options) {
  const std::string request = chatRequest("m", port);
  const std::size_t total = static_cast<std::size_t>(options.rate) * static_cast<std::size_t>(options.seconds);
  const auto interval = std::chrono::nanoseconds(1'000'000'000LL / options.rate);
  const auto start = Clock::now() + 100ms;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  RateResult result;
  std::vector<std::thread> workers;
  for (int i = 0; i < options.connections; ++i) {
    workers.emplace_back([&] {
      Connection connection(port);
      std::vector<double> local;
      std::size_t errors = 0;
      for (std::size_t index; (index = next++) < total;) {
        std::this_thread::sleep_until(start + interval * static_cast<long>(index));
        const auto sent = Clock::now();
        if (!connection.roundTrip(request)) {
          ++errors;
          continue;
        }
        local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      std::lock_guard lock(mu);
      result.latencyMs.insert(result.latencyMs.end(), local.begin(), local.end());
      result.errors += errors;
    });
  }
  for (auto& w : workers) w.join();
  return result;
}

double maxThroughput(int port, const Options& options) {
  const std::string request = chatRequest("m", port);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < options.throughputConnections; ++i) {
    workers.emplace_back([&] {
      Connection connection(port);
      while (!stop) {
        if (connection.roundTrip(request)) ++done;
      }
    });
  }
  std::this_thread::sleep_for(1s);  // warm-up
  const std::size_t before = done;
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.throughputSeconds));
  const std::size_t after = done;
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  stop = true;
  for (auto& w : workers) w.join();
  return static_cast<double>(after - before) / elapsed;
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
  const int fd = connectTo(port);
  if (fd < 0) return delays;
  const std::string request = chatRequest("sse", port);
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

bool waitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A child program with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(stdin_);
    ::close(stdout_);
  }
  bool running() const { return pid_ > 0; }
  void write(const std::string& data) { [[maybe_unused]] auto n = ::write(stdin_, data.data(), data.size()); }
  std::string readLine() {
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--rate") options.rate = std::stoi(value);
    else if (name == "--seconds") options.seconds = std::stoi(value);
    else if (name == "--connections") options.connections = std::stoi(value);
    else if (name == "--nginx") options.nginx = value;
    else if (name == "--agent") options.agent = value;
  }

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
  Child router({options.agent, "api-proxy"});
  router.write(config + "\n");
  const std::string line = router.readLine();
  if (line.find("http://") == std::string::npos) {
    std::fprintf(stderr, "router did not start\n");
    return 1;
  }
  const int routerPort = portOf(line.substr(0, line.rfind('"')));

  std::optional<Child> nginx;
  int nginxPort = 0;
  const auto nginxDir = std::filesystem::temp_directory_path() / ("orvane-bench-nginx-" + std::to_string(::getpid()));
  if (!options.nginx.empty()) {
    std::filesystem::create_directories(nginxDir / "logs");
    nginxPort = orvane::testing::closedPort();
    std::ofstream(nginxDir / "nginx.conf")
        << "worker_processes 4;\ndaemon off;\npid " << (nginxDir / "nginx.pid").string() << ";\nerror_log "
        << (nginxDir / "logs/error.log").string() << " warn;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << (nginxDir / "body").string() << ";\n"
        << "  proxy_temp_path " << (nginxDir / "proxy").string() << ";\n"
        << "  fastcgi_temp_path " << (nginxDir / "fastcgi").string() << ";\n"
        << "  uwsgi_temp_path " << (nginxDir / "uwsgi").string() << ";\n"
        << "  scgi_temp_path " << (nginxDir / "scgi").string() << ";\n"
        << "  upstream backend { server 127.0.0.1:" << upstream.port() << "; keepalive 128; }\n"
        << "  server {\n    listen 127.0.0.1:" << nginxPort << ";\n"
        << "    location / {\n      proxy_pass http://backend;\n      proxy_http_version 1.1;\n"
        << "      proxy_set_header Connection \"\";\n    }\n  }\n}\n";
    nginx.emplace(std::vector<std::string>{options.nginx, "-p", nginxDir.string(), "-c", (nginxDir / "nginx.conf").string()});
    if (!waitForPort(nginxPort, 5s)) {
      std::fprintf(stderr, "nginx did not start\n");
      nginx.reset();
    }
  }

  struct Column {
    std::string name;
    int port;
  };
  std::vector<Column> columns = {{"direct", upstream.port()}, {"router", routerPort}};
  if (nginx) columns.push_back({"nginx", nginxPort});

  std::printf("fixed rate: %d requests/s for %d s over %d keep-alive connections\n", options.rate, options.seconds,
              options.connections);
  std::printf("%-8s %10s %10s %10s %8s %14s\n", "target", "p50 ms", "p99 ms", "max ms", "errors", "max req/s");
  std::vector<std::pair<double, double>> figures;
  for (const auto& column : columns) {
    fixedRate(column.port, Options{options.rate, 1, options.connections, 1, 1, "", ""});  // warm-up
    const auto result = fixedRate(column.port, options);
    const double throughput = maxThroughput(column.port, options);
    const double p50 = percentile(result.latencyMs, 0.50);
    const double p99 = percentile(result.latencyMs, 0.99);
    figures.emplace_back(p50, p99);
    std::printf("%-8s %10.3f %10.3f %10.3f %8zu %14.0f\n", column.name.c_str(), p50, p99,
                percentile(result.latencyMs, 1.0), result.errors, throughput);
    std::fflush(stdout);
  }
  std::printf("added over direct: router p50 +%.3f ms, p99 +%.3f ms", figures[1].first - figures[0].first,
              figures[1].second - figures[0].second);
  if (figures.size() > 2) {
    std::printf("; nginx p50 +%.3f ms, p99 +%.3f ms", figures[2].first - figures[0].first,
                figures[2].second - figures[0].second);
  }
  std::printf("\n");

  const auto direct = eventDelays(events.port());
  const auto routed = eventDelays(routerPort);
  std::printf("event stream (%d events, 5 ms apart): direct p50 %.3f ms p99 %.3f ms; router p50 %.3f ms p99 %.3f ms\n",
              StampedEventServer::kEvents, percentile(direct, 0.5), percentile(direct, 0.99), percentile(routed, 0.5),
              percentile(routed, 0.99));

  nginx.reset();
  std::filesystem::remove_all(nginxDir);
  return 0;
}
