#pragma once
// What the router benchmarks share: loopback connections, child programs on
// pipes, nginx as a reverse proxy in a folder of its own, and a process's
// thread count and resident memory.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_provider.h"

extern char** environ;

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

inline int connectTo(int port) {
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

// A loopback port free right now, for a program that binds it itself.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool waitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Open descriptors up to the hard limit, for thousands of connections; the
// programs started later inherit it.
inline void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A child program with its standard input and output on pipes, ended
// (SIGTERM, then waited for) when dropped.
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
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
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

inline int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// The router of the agent program (api-proxy mode) with the configuration
// given; its port, or 0 when it did not start.
inline int startRouter(Child& router, const std::string& config) {
  router.write(config + "\n");
  const std::string line = router.readLine();
  if (line.find("http://") == std::string::npos) return 0;
  return portOf(line.substr(0, line.rfind('"')));
}

struct ProcessFigures {
  long threads = 0;
  long rssKiB = 0;
};

// Threads and resident memory of a process, with its children (nginx's
// workers) added in.
inline ProcessFigures processFigures(pid_t pid) {
  ProcessFigures figures;
  std::vector<pid_t> pids{pid};
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) pids.push_back(child);
  for (const pid_t p : pids) {
    std::ifstream status("/proc/" + std::to_string(p) + "/status");
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string name;
      long value = 0;
      fields >> name >> value;
      if (name == "Threads:") figures.threads += value;
      else if (name == "VmRSS:") figures.rssKiB += value;
    }
  }
  return figures;
}

// nginx as a plain keep-alive reverse proxy to one loopback upstream, with
// `workers` worker processes ("auto": one per processor), in its own folder.
class Nginx {
 public:
  Nginx(const std::string& program, int upstreamPort, const std::string& workers) {
    if (program.empty()) return;
    dir_ = std::filesystem::temp_directory_path() /
           ("orvane-bench-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_ / "logs");
    port_ = freePort();
    const auto d = [&](const char* name) { return (dir_ / name).string(); };
    std::ofstream(dir_ / "nginx.conf")
        << "worker_processes " << workers << ";\ndaemon off;\nmaster_process on;\npid " << d("nginx.pid")
        << ";\nerror_log " << d("logs/error.log") << " warn;\nworker_rlimit_nofile 20000;\n"
        << "events { worker_connections 8192; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << d("body") << ";\n  proxy_temp_path " << d("proxy") << ";\n"
        << "  fastcgi_temp_path " << d("fastcgi") << ";\n  uwsgi_temp_path " << d("uwsgi") << ";\n"
        << "  scgi_temp_path " << d("scgi") << ";\n"
        << "  upstream backend { server 127.0.0.1:" << upstreamPort << "; keepalive 256; }\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
        << "    location / {\n      proxy_pass http://backend;\n      proxy_http_version 1.1;\n"
        << "      proxy_set_header Connection \"\";\n      proxy_buffering off;\n"
        << "      proxy_read_timeout 3600s;\n    }\n  }\n}\n";
    child_.emplace(std::vector<std::string>{program, "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string()});
    if (!waitForPort(port_, std::chrono::seconds(5))) {
      std::fprintf(stderr, "nginx did not start\n");
      child_.reset();
    }
  }
  ~Nginx() {
    child_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool running() const { return child_.has_value(); }
  int port() const { return port_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  int port_ = 0;
  std::optional<Child> child_;
};

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// "median (min–max)" of per-round ratios.
inline std::string spread(std::vector<double> values) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", values[values.size() / 2], values.front(), values.back());
  return text;
}

}  // namespace orvane::bench
