#include "session_host/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace orvane::session_host {

bool sendAll(int fd, std::string_view data) {
  const std::string_view pieces[] = {data};
  return sendAll(fd, pieces);
}

bool sendAll(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (const auto piece : pieces)
    if (!piece.empty()) iov.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < iov.size()) {
    msghdr message{};
    message.msg_iov = iov.data() + first;
    message.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status setSendTimeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
    return fail(Error::fromErrno("set send time limit", errno));
  return {};
}

Result<std::string> ConnectionReader::readLine(std::size_t cap, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  std::size_t scanned = 0;
  while (true) {
    if (const auto lf = line.find('\n', scanned); lf != std::string::npos) {
      buffered_ = line.substr(lf + 1);
      line.resize(lf + 1);
      return line;
    }
    scanned = line.size();
    if (line.size() >= cap) return fail("control line too long");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("control line deadline exceeded");
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return fail(Error::fromErrno("read control line", errno));
    if (ready <= 0) continue;
    const std::size_t old = line.size();
    line.resize(cap);
    const ssize_t n = ::recv(fd_, line.data() + old, cap - old, 0);
    line.resize(old + std::max<ssize_t>(n, 0));
    if (n == 0) return line;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return fail(Error::fromErrno("read control line", errno));
  }
}

Result<std::size_t> ConnectionReader::read(char* out, std::size_t max) {
  if (!buffered_.empty()) {
    const std::size_t n = std::min(max, buffered_.size());
    std::memcpy(out, buffered_.data(), n);
    buffered_.erase(0, n);
    return n;
  }
  while (true) {
    const ssize_t n = ::recv(fd_, out, max, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::fromErrno("read connection", errno));
  }
}

}  // namespace orvane::session_host
