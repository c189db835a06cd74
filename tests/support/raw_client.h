#pragma once
// A bare client of the daemon's socket for tests: sends bytes exactly as
// given and returns every byte the daemon sends until it closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace orvane::testing {

inline UniqueFd connectUnix(const std::string& socketPath) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// A blocking TCP connection to the loopback port of `address`
// ("127.0.0.1:PORT" or "http://127.0.0.1:PORT"); invalid when refused.
inline UniqueFd connectLoopback(const std::string& address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return UniqueFd();
  return fd;
}

// Writes `request`, then reads until the peer closes or `timeout` passes.
// nullopt when the connection could not be made or the peer did not close in
// time.
inline std::optional<std::string> rawExchange(const std::string& socketPath, const std::string& request,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  UniqueFd fd = connectUnix(socketPath);
  if (!fd) return std::nullopt;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the daemon may stop reading early (size limit)
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

// Waits until the daemon answers a ping.
inline bool waitForDaemon(const std::string& socketPath, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto reply = rawExchange(socketPath, "{\"version\":17,\"action\":\"ping\"}\n", std::chrono::seconds(2));
        reply && *reply == "{\"ok\":true}\n") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace orvane::testing
