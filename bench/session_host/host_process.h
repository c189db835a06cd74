#pragma once
// What the session host benchmarks share: starting a host on a program,
// talking to it over its control protocol, and reading a process's CPU time
// and memory from /proc.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/fd_io.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "platform/unique_fd.h"

namespace orvane::bench {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

inline const std::string kToken = "bench-token";

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// User + system CPU seconds of a process so far.
inline double cpuSeconds(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields after the name: state is field 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in KiB ("VmHWM:", "VmRSS:"), or -1.
inline long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}
inline long peakRssKiB(pid_t pid) { return statusKiB(pid, "VmHWM:"); }
inline long rssKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }

struct Host {
  platform::ChildProcess child;
  std::string address;
};

// A host running `script` under bash in a terminal of 40x120.
inline std::optional<Host> startHost(const std::string& script) {
  const std::string bin = ORVANE_SESSION_HOST_BIN;
  auto pipe = platform::makePipe();
  if (!pipe) return std::nullopt;
  platform::SpawnOptions options;
  options.program = bin;
  options.args = {bin, "--program", "/bin/bash", "--args", fmt::format("[\"-c\",\"{}\"]", script), "--token", kToken};
  options.stdoutFd = pipe->write.get();
  options.stderrFd = STDERR_FILENO;
  options.newSession = true;
  auto child = platform::spawnProcess(options);
  if (!child) {
    std::fprintf(stderr, "start host: %s\n", child.error().message().c_str());
    return std::nullopt;
  }
  pipe->write.reset();
  const auto hello = platform::readLine(pipe->read.get(), {});
  if (!hello) return std::nullopt;
  const auto at = hello->line.find("127.0.0.1:");
  if (at == std::string::npos) return std::nullopt;
  return Host{std::move(*child), hello->line.substr(at, hello->line.find('"', at) - at)};
}

inline UniqueFd connectTo(const std::string& address) {
  auto fd = platform::dialTcp(address, orvane::Context());
  return fd ? std::move(*fd) : UniqueFd();
}

// Sends one control line and reads until the host closes.
inline std::string request(const std::string& address, const std::string& line) {
  UniqueFd fd = connectTo(address);
  if (!fd || !platform::sendAll(fd.get(), line)) return {};
  std::string reply;
  std::vector<char> buffer(1 << 16);
  while (true) {
    const auto n = platform::readSome(fd.get(), buffer);
    if (!n || *n == 0) return reply;
    reply.append(buffer.data(), *n);
  }
}

inline std::uint64_t hostCursor(const std::string& address) {
  const std::string reply = request(address, "ORVANE " + kToken + " POLL 18446744073709551615\n");
  const auto at = reply.find("\"cursor\":");
  return at == std::string::npos ? 0 : std::stoull(reply.substr(at + 9));
}

// Every 5 ms: each POLL costs the host a connection and a thread, which the
// bare reader does not pay; 5 ms is a fraction of a percent of a run.
inline void waitForCursor(const std::string& address, std::uint64_t target) {
  while (hostCursor(address) < target) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

inline void stopHost(Host& host) {
  (void)request(host.address, "ORVANE " + kToken + " STOP\n");
  (void)host.child.wait();
}

// A STREAM client from offset 0: connected once its reply line is read.
inline UniqueFd streamClient(const std::string& address) {
  UniqueFd fd = connectTo(address);
  if (!fd || !platform::sendAll(fd.get(), "ORVANE " + kToken + " STREAM 0\n")) return {};
  char c = 0;
  // The reply line, byte by byte: what follows it is output.
  while (true) {
    const auto n = platform::readSome(fd.get(), std::span(&c, 1));
    if (!n || *n == 0) return {};
    if (c == '\n') return fd;
  }
}

// Reads until `expected` bytes have come (or the stream ends); the count read.
inline std::uint64_t drain(int fd, std::uint64_t expected) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  while (total < expected) {
    const auto n = platform::readSome(fd, buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  return total;
}

}  // namespace orvane::bench
