// The session host beside tmux on the same machine, in the same run:
//   - output intake (MB/s) of a program printing 100 MB, with one STREAM
//     client attached and with none, and tmux running the same `cat` in a
//     detached session until its pane has taken it all;
//   - peak RSS of the host after those 100 MB (1000 rows of scrollback);
//   - connect -> end of a SNAPSHOT bootstrap of a full 120x40 screen (median).
// Usage: session_host_bench [megabytes] [runs]; bench/session_host/run.sh runs it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/unique_fd.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::UniqueFd;
namespace fs = std::filesystem;

const std::string kToken = "bench-token";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Lines of about 80 bytes, every eighth in colour, as agents print them.
// Returns the number of bytes the program's terminal turns them into (each
// LF becomes CR LF).
std::uint64_t writeOutputFile(const fs::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::uint64_t size = 0;
  std::uint64_t lines = 0;
  std::string line;
  while (size < megabytes * 1'000'000) {
    line = lines % 8 == 0 ? fmt::format("\x1b[32m{:08} compiling module with a reasonably long name\x1b[0m and more\n", lines)
                          : fmt::format("{:08} the quick brown fox jumps over the lazy dog 0123456789 abcdefghij\n", lines);
    out << line;
    size += line.size();
    ++lines;
  }
  return size + lines;
}

// A full 120x40 screen: every cell written, colours changing every 10 cells.
std::uint64_t writeScreenFile(const fs::path& path) {
  std::string screen;
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 120; c += 10)
      screen += fmt::format("\x1b[{};{}m{:>10}", 31 + (r + c / 10) % 7, 40 + (r * 3 + c) % 8, r * 1000 + c);
    if (r < 39) screen += "\r\n";
  }
  screen += "\x1b[0m";
  std::ofstream(path, std::ios::binary) << screen;
  return screen.size();
}

struct Host {
  orvane::platform::ChildProcess child;
  std::uint16_t port = 0;
};

std::optional<Host> startHost(const std::string& script) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  orvane::platform::SpawnOptions options;
  options.program = ORVANE_SESSION_HOST_BIN;
  options.args = {ORVANE_SESSION_HOST_BIN, "--program", "/bin/bash", "--args",
                  fmt::format("[\"-c\",\"{}\"]", script), "--token", kToken};
  options.stdoutFd = writeEnd.get();
  options.stderrFd = STDERR_FILENO;
  options.newSession = true;
  auto child = orvane::platform::spawnProcess(options);
  if (!child) {
    std::fprintf(stderr, "start host: %s\n", child.error().message().c_str());
    return std::nullopt;
  }
  writeEnd.reset();
  std::string hello;
  char c;
  while (::read(readEnd.get(), &c, 1) == 1 && c != '\n') hello += c;
  const auto colon = hello.find("127.0.0.1:");
  if (colon == std::string::npos) return std::nullopt;
  return Host{std::move(*child), static_cast<std::uint16_t>(std::stoi(hello.substr(colon + 10)))};
}

UniqueFd connectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Sends one control line and reads until the host closes.
std::string request(std::uint16_t port, const std::string& line) {
  UniqueFd fd = connectTo(port);
  if (!fd) return {};
  (void)::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  ssize_t n;
  while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

std::uint64_t hostCursor(std::uint16_t port) {
  const std::string reply = request(port, "ORVANE " + kToken + " POLL 18446744073709551615\n");
  const auto at = reply.find("\"cursor\":");
  return at == std::string::npos ? 0 : std::stoull(reply.substr(at + 9));
}

void waitForCursor(std::uint16_t port, std::uint64_t target) {
  while (hostCursor(port) < target) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

long peakRssKiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

void stopHost(Host& host) {
  (void)request(host.port, "ORVANE " + kToken + " STOP\n");
  (void)host.child.wait();
}

struct IntakeRun {
  double seconds = 0;
  long peakRss = 0;
};

std::optional<IntakeRun> hostIntake(const fs::path& file, std::uint64_t expected, bool withClient) {
  const auto start = Clock::now();
  auto host = startHost(fmt::format("cat {}; read x", file.string()));
  if (!host) return std::nullopt;
  std::thread client;
  if (withClient) {
    client = std::thread([port = host->port, expected] {
      UniqueFd fd = connectTo(port);
      const std::string line = "ORVANE " + kToken + " STREAM 0\n";
      (void)::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
      std::vector<char> buffer(1 << 20);
      std::uint64_t total = 0;
      ssize_t n;
      while (total < expected && (n = ::recv(fd.get(), buffer.data(), buffer.size(), 0)) > 0) total += n;
    });
  }
  waitForCursor(host->port, expected);
  IntakeRun run{seconds(Clock::now() - start), peakRssKiB(host->child.pid())};
  if (client.joinable()) client.join();
  stopHost(*host);
  return run;
}

std::optional<double> tmuxIntake(const fs::path& file, const fs::path& dir, long& serverRss) {
  const std::string socket = fmt::format("orvane-bench-{}", ::getpid());
  const fs::path conf = dir / "tmux.conf";
  std::ofstream(conf) << "set -g history-limit 1000\n";
  const auto start = Clock::now();
  const std::string command = fmt::format(
      "tmux -L {0} -f {1} new-session -d -x 120 -y 40 'cat {2}; tmux -L {0} wait-for -S done; exec sleep 600' && "
      "tmux -L {0} wait-for done",
      socket, conf.string(), file.string());
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const double elapsed = seconds(Clock::now() - start);
  if (FILE* p = ::popen(fmt::format("tmux -L {} display -p '#{{pid}}'", socket).c_str(), "r")) {
    int pid = 0;
    if (std::fscanf(p, "%d", &pid) == 1) serverRss = peakRssKiB(pid);
    ::pclose(p);
  }
  (void)std::system(fmt::format("tmux -L {} kill-server 2>/dev/null", socket).c_str());
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  const fs::path dir = fs::temp_directory_path() / fmt::format("orvane-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "output.txt";
  const std::uint64_t expected = writeOutputFile(file, megabytes);
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
  std::printf("output: %.1f MB of lines (%llu bytes through the terminal), %d runs each, medians\n", mb,
              static_cast<unsigned long long>(expected), runs);

  std::vector<double> none, one, tmux;
  long rssNone = 0, rssOne = 0, rssTmux = 0;
  for (int i = 0; i < runs; ++i) {
    if (auto r = hostIntake(file, expected, false)) none.push_back(r->seconds), rssNone = std::max(rssNone, r->peakRss);
    if (auto r = hostIntake(file, expected, true)) one.push_back(r->seconds), rssOne = std::max(rssOne, r->peakRss);
    if (auto t = tmuxIntake(file, dir, rssTmux)) tmux.push_back(*t);
  }
  if (none.empty() || one.empty()) {
    std::fprintf(stderr, "host runs failed\n");
    return 1;
  }
  std::printf("intake  host, no client     : %7.1f MB/s\n", mb / median(none));
  std::printf("intake  host, 1 STREAM      : %7.1f MB/s\n", mb / median(one));
  if (!tmux.empty()) {
    std::printf("intake  tmux new-session -d : %7.1f MB/s\n", mb / median(tmux));
    std::printf("ratio   host/tmux           : %7.2f (no client), %.2f (1 STREAM)\n", median(tmux) / median(none),
                median(tmux) / median(one));
  } else {
    std::printf("intake  tmux                : not available\n");
  }
  std::printf("peak RSS host after %zu MB  : %7.1f MiB (no client), %.1f MiB (1 STREAM); tmux server %.1f MiB\n",
              megabytes, rssNone / 1024.0, rssOne / 1024.0, rssTmux / 1024.0);

  const fs::path screenFile = dir / "screen.txt";
  const std::uint64_t screenBytes = writeScreenFile(screenFile);
  if (auto host = startHost(fmt::format("cat {}; read x", screenFile.string()))) {
    waitForCursor(host->port, screenBytes);
    std::vector<double> micros;
    std::size_t replySize = 0;
    for (int i = 0; i < 300; ++i) {
      const auto start = Clock::now();
      const std::string reply = request(host->port, "ORVANE " + kToken + " SNAPSHOT\n");
      micros.push_back(seconds(Clock::now() - start) * 1e6);
      replySize = reply.size();
    }
    std::sort(micros.begin(), micros.end());
    std::printf("attach  SNAPSHOT 120x40 full: median %.0f us, p90 %.0f us (reply %zu bytes)\n",
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], replySize);
    stopHost(*host);
  }
  fs::remove_all(dir);
  return 0;
}
