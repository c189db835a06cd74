#include "support/raw_client.h"

#include <array>
#include <cerrno>
#include <thread>

#include "common/context.h"
#include "platform/fd_io.h"
#include "platform/local_socket.h"
#include "platform/tcp.h"

namespace orvane::testing {

UniqueFd connectUnix(const std::string& socketPath) {
  auto fd = platform::connectLocal(socketPath, Context::background());
  return fd ? std::move(*fd) : UniqueFd();
}

UniqueFd connectLoopback(const std::string& address) {
  auto fd = platform::dialTcp("127.0.0.1:" + address.substr(address.rfind(':') + 1), Context::background());
  return fd ? std::move(*fd) : UniqueFd();
}

std::optional<std::string> rawExchange(const std::string& socketPath, const std::string& request,
                                       std::chrono::milliseconds timeout) {
  UniqueFd fd = connectUnix(socketPath);
  if (!fd) return std::nullopt;
  // The daemon may stop reading early (size limit): what it sends back is
  // read all the same.
  (void)platform::sendAll(fd.get(), request);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<char, 4096> buffer{};
  while (true) {
    const auto n = platform::readSome(fd.get(), buffer, Context::background(), deadline);
    if (!n) {
      if (n.error().errnum() == ETIMEDOUT) return std::nullopt;
      return reply;
    }
    if (*n == 0) return reply;
    reply.append(buffer.data(), *n);
  }
}

bool waitForDaemon(const std::string& socketPath, std::chrono::milliseconds timeout) {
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
