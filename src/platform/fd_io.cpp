#include "platform/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/standard_streams.h"

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds to the deadline for poll(): -1 without one, 0 once passed.
int pollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

// The pieces as an iovec list, empty pieces left out.
std::vector<iovec> vectorOf(std::span<const std::string_view> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (const auto piece : pieces)
    if (!piece.empty()) iov.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  return iov;
}

// Drops the `n` bytes just sent from the front of iov[first...].
void consume(std::vector<iovec>& iov, std::size_t& first, std::size_t n) {
  while (first < iov.size() && n >= iov[first].iov_len) n -= iov[first++].iov_len;
  if (n > 0) {
    iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + n;
    iov[first].iov_len -= n;
  }
}

// Waits before each attempt when bounded; plain forms pass no context.
Status waitWritable(int fd, const Context* ctx, const Deadline& deadline) {
  if (ctx == nullptr) return {};
  auto ready = waitReady(fd, Direction::write, *ctx, deadline);
  if (!ready) return fail(ready.error());
  if (!*ready) return fail(errTimeout());
  return {};
}

Status sendPieces(int fd, std::span<const std::string_view> pieces, const Context* ctx, const Deadline& deadline) {
  std::vector<iovec> iov = vectorOf(pieces);
  std::size_t first = 0;
  const int flags = MSG_NOSIGNAL | (ctx != nullptr ? MSG_DONTWAIT : 0);
  while (first < iov.size()) {
    if (auto ready = waitWritable(fd, ctx, deadline); !ready) return ready;
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    msghdr message{};
    message.msg_iov = iov.data() + first;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd, &message, flags);
    if (n < 0 && errno == ENOTSOCK) n = ::writev(fd, iov.data() + first, count);
    if (n < 0) {
      if (errno == EINTR || (ctx != nullptr && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return fail(syscallError("write", errno));
    }
    consume(iov, first, static_cast<std::size_t>(n));
  }
  return {};
}

// The bounded whole write; the plain one is writeFully's.
Status writeData(int fd, std::string_view data, const Context& ctx, const Deadline& deadline) {
  while (!data.empty()) {
    if (auto ready = waitWritable(fd, &ctx, deadline); !ready) return ready;
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(syscallError("write", errno));
    }
    if (n == 0) return fail(syscallError("write", EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

const Error& errTimeout() {
  static const Error timeout = Error::fromErrno("i/o timeout", ETIMEDOUT);
  return timeout;
}

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error syscallError(std::string_view op, int err) {
  return Error::fromErrno(std::string(op) + ": " + errnoText(err), err);
}

Result<bool> waitReady(int fd, Direction direction, const Context& ctx, Deadline deadline) {
  const short events = direction == Direction::read ? POLLIN : POLLOUT;
  while (true) {
    if (const auto err = ctx.err()) return fail(*err);
    if (deadline && Clock::now() >= *deadline) return false;
    pollfd fds[] = {{fd, events, 0}, {ctx.wakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, pollTimeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(syscallError("poll", errno));
    }
    // Hang-ups and errors count as ready: the next read or write tells.
    if (fds[0].revents != 0) return true;
  }
}

Result<std::optional<std::size_t>> waitAnyReadable(std::span<const int> fds, Deadline deadline) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (const int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
  while (true) {
    const int n = ::poll(polled.data(), polled.size(), pollTimeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(syscallError("poll", errno));
    }
    if (n == 0) return std::optional<std::size_t>();
    for (std::size_t i = 0; i < polled.size(); ++i)
      if (polled[i].revents != 0) return std::optional<std::size_t>(i);
  }
}

Result<int> pollDescriptors(std::span<WatchedFd> fds, Deadline deadline) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (const WatchedFd& w : fds) {
    const short events = static_cast<short>((w.wantRead ? POLLIN : 0) | (w.wantWrite ? POLLOUT : 0));
    polled.push_back(pollfd{w.fd, events, 0});
  }
  while (true) {
    const int n = ::poll(polled.data(), polled.size(), pollTimeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(syscallError("poll", errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const short revents = polled[i].revents;
      fds[i].readable = (revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      fds[i].writable = (revents & POLLOUT) != 0;
      fds[i].failed = (revents & (POLLERR | POLLHUP | POLLPRI | POLLNVAL)) != 0;
    }
    return n;
  }
}

Result<std::size_t> readSome(int fd, std::span<char> out) {
  const std::ptrdiff_t n = readOnce(fd, out);
  if (n < 0) return fail(syscallError("read", static_cast<int>(-n)));
  return static_cast<std::size_t>(n);
}

Result<std::size_t> readSome(int fd, std::span<char> out, const Context& ctx, Deadline deadline) {
  while (true) {
    auto ready = waitReady(fd, Direction::read, ctx, deadline);
    if (!ready) return fail(ready.error());
    if (!*ready) return fail(errTimeout());
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(syscallError("read", errno));
  }
}

Result<std::optional<std::size_t>> receiveNow(int fd, std::span<char> out) {
  const ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
  if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<std::size_t>();
  return fail(syscallError("read", errno));
}

bool peerGone(int fd, bool* sentMore) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (sentMore != nullptr) *sentMore = n > 0;
  if (n > 0) return false;
  return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

Status writeAll(int fd, std::string_view data) {
  if (const int err = writeFully(fd, data); err != 0) return fail(syscallError("write", err));
  return {};
}

Status writeAll(int fd, std::string_view data, const Context& ctx, Deadline deadline) {
  return writeData(fd, data, ctx, deadline);
}

Status sendAll(int fd, std::span<const std::string_view> pieces) { return sendPieces(fd, pieces, nullptr, std::nullopt); }

Status sendAll(int fd, std::string_view data) {
  const std::string_view pieces[] = {data};
  return sendPieces(fd, pieces, nullptr, std::nullopt);
}

Status sendAll(int fd, std::span<const std::string_view> pieces, const Context& ctx, Deadline deadline) {
  return sendPieces(fd, pieces, &ctx, deadline);
}

Status sendAll(int fd, std::string_view data, const Context& ctx, Deadline deadline) {
  const std::string_view pieces[] = {data};
  return sendPieces(fd, pieces, &ctx, deadline);
}

Result<LineRead> readLine(int fd, const LineLimits& limits, const Context& ctx) {
  LineRead out;
  std::string& line = out.line;
  std::size_t scanned = 0;
  while (true) {
    if (const auto lf = line.find('\n', scanned); lf != std::string::npos) {
      out.rest = line.substr(lf + 1);
      line.resize(lf + 1);
      out.end = LineRead::End::newline;
      return out;
    }
    scanned = line.size();
    if (line.size() >= limits.cap) {
      out.end = LineRead::End::tooLong;
      return out;
    }
    auto ready = waitReady(fd, Direction::read, ctx, limits.deadline);
    if (!ready) return fail(ready.error());
    if (!*ready) {
      out.end = LineRead::End::timedOut;
      return out;
    }
    const std::size_t old = line.size();
    const std::size_t want = std::min(std::max<std::size_t>(limits.chunk, 1), limits.cap - old);
    line.resize(old + want);
    const ssize_t n = ::read(fd, line.data() + old, want);
    const int err = errno;
    line.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) {
      out.end = LineRead::End::endOfStream;
      return out;
    }
    if (n < 0 && err != EINTR && err != EAGAIN && err != EWOULDBLOCK) return fail(syscallError("read", err));
  }
}

Status setBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(syscallError("fcntl", errno));
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return fail(syscallError("fcntl", errno));
  return {};
}

Status setSendTimeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
    return fail(Error::fromErrno("set send time limit", errno));
  return {};
}

Result<UniqueFd> duplicate(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail(syscallError("dup", errno));
  return copy;
}

void shutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }

void shutdownRead(int fd) { ::shutdown(fd, SHUT_RD); }

void shutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace orvane::platform
