#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/gofmt.h"
#include "platform/event_fd.h"

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return sprintf("[%s]:%s", host, port);
  return sprintf("%s:%s", host, port);
}

std::uint16_t boundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

Error dialError(std::string_view address, int err) {
  if (err == ETIMEDOUT) return Error::fromErrno(sprintf("dial tcp %s: i/o timeout", address), ETIMEDOUT);
  return Error::fromErrno(sprintf("dial tcp %s: connect: %s", address, errnoText(err)), err);
}

// One attempt on one resolved address: 0 once connected, else the errno;
// the context's error once it ends.
Result<int> connectBefore(int fd, const addrinfo& target, const Context& ctx, const Deadline& deadline) {
  if (::connect(fd, target.ai_addr, target.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  auto ready = waitReady(fd, Direction::write, ctx, deadline);
  if (!ready) return fail(ready.error());
  if (!*ready) return ETIMEDOUT;
  int err = 0;
  socklen_t size = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
  return err;
}

}  // namespace

bool isLoopbackAddress(std::string_view hostText) {
  const std::string host(hostText);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // An IPv4 address written in IPv6 form counts as that IPv4 address.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Result<HostPort> splitHostPort(std::string_view hostport) {
  const auto addrError = [&](std::string_view why) { return fail(sprintf("address %s: %s", hostport, why)); };
  const auto i = hostport.rfind(':');
  if (i == std::string_view::npos) return addrError("missing port in address");
  std::size_t j = 0;
  std::size_t k = 0;
  std::string_view host;
  if (!hostport.empty() && hostport[0] == '[') {
    const auto end = hostport.find(']');
    if (end == std::string_view::npos) return addrError("missing ']' in address");
    if (end + 1 == hostport.size()) return addrError("missing port in address");
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return addrError("too many colons in address");
      return addrError("missing port in address");
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    if (host.find(':') != std::string_view::npos) return addrError("too many colons in address");
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) return addrError("unexpected '[' in address");
  if (hostport.substr(k).find(']') != std::string_view::npos) return addrError("unexpected ']' in address");
  return HostPort{std::string(host), std::string(hostport.substr(i + 1))};
}

struct TcpListener::State {
  UniqueFd socket;
  EventFd wake;
  std::string address;
  std::uint16_t port = 0;
  std::atomic<bool> closed{false};
  std::mutex closeMutex;

  void shutdown() {
    const std::lock_guard guard(closeMutex);
    if (closed.exchange(true)) return;
    // The descriptor stays open until destruction: another thread may be
    // polling it.
    ::shutdown(socket.get(), SHUT_RDWR);
    wake.signal();
  }
};

TcpListener::TcpListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpListener::TcpListener() = default;
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;
TcpListener::~TcpListener() {
  if (state_) state_->shutdown();
}

const std::string& TcpListener::address() const { return state_->address; }
std::uint16_t TcpListener::port() const { return state_->port; }

Result<TcpListener> TcpListener::listen(std::string_view hostIn, std::string_view port) {
  const std::string host = hostIn == "localhost" ? std::string("127.0.0.1") : std::string(hostIn);
  const std::string address = joinHostPort(host, port);
  const auto listenError = [&](std::string_view op, int err) {
    return fail(Error::fromErrno(sprintf("listen tcp %s: %s: %s", address, op, errnoText(err)), err));
  };
  char* end = nullptr;
  const std::string portText(port);
  const unsigned long portNumber = portText.empty() ? 0 : std::strtoul(portText.c_str(), &end, 10);
  if ((!portText.empty() && (*end != '\0' || portText.front() == '-' || portText.front() == '+')) ||
      portNumber > 65535) {
    return fail(sprintf("listen tcp %s: address %s: invalid port", address, port));
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<std::uint16_t>(portNumber));
    if (::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) return fail(sprintf("listen tcp %s: invalid address", address));
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<std::uint16_t>(portNumber));
    if (::inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return fail(sprintf("listen tcp %s: invalid address", address));
    length = sizeof(sockaddr_in);
  }
  if (!isLoopbackAddress(host)) return fail(sprintf("listen tcp %s: %s is not a loopback address", address, host));

  auto state = std::make_unique<State>();
  state->socket.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!state->socket) return listenError("socket", errno);
  const int on = 1;
  ::setsockopt(state->socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return listenError("bind", errno);
  if (::listen(state->socket.get(), SOMAXCONN) != 0) return listenError("listen", errno);
  if (!state->wake.valid()) return listenError("eventfd", errno);
  state->port = boundPort(state->socket.get());
  state->address = joinHostPort(host, std::to_string(state->port));
  return TcpListener(std::move(state));
}

Result<UniqueFd> TcpListener::accept(const Context& ctx) {
  if (!state_) return fail(errClosed());
  while (true) {
    if (state_->closed) return fail(errClosed());
    if (const auto err = ctx.err()) return fail(*err);
    pollfd fds[] = {{state_->socket.get(), POLLIN, 0}, {state_->wake.fd(), POLLIN, 0}, {ctx.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return fail(syscallError("poll", errno));
    if (state_->closed) return fail(errClosed());
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(state_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
      return fail(Error::fromErrno(sprintf("accept tcp: %s", errnoText(err)), err));
    }
    setNoDelay(peer.get());
    return peer;
  }
}

void TcpListener::close() {
  if (state_) state_->shutdown();
}

Result<UniqueFd> dialTcp(std::string_view address, const Context& ctx, Deadline deadline) {
  const auto parts = splitHostPort(address);
  if (!parts) return fail(sprintf("dial tcp %s: %s", address, parts.error().message()));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    return fail(sprintf("dial tcp %s: %s", address, rc != 0 ? ::gai_strerror(rc) : "no address"));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  int lastErr = ECONNREFUSED;
  for (const addrinfo* target = list.get(); target != nullptr; target = target->ai_next) {
    UniqueFd fd(::socket(target->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      lastErr = errno;
      continue;
    }
    const auto connected = connectBefore(fd.get(), *target, ctx, deadline);
    if (!connected) return fail(connected.error());
    lastErr = *connected;
    if (lastErr == ETIMEDOUT) break;
    if (lastErr != 0) continue;
    if (auto blocking = setBlocking(fd.get(), true); !blocking) return fail(blocking.error());
    setNoDelay(fd.get());
    return fd;
  }
  return fail(dialError(address, lastErr));
}

Result<std::vector<std::string>> resolveHost(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
    return fail(sprintf("lookup %s: %s", host, rc != 0 ? ::gai_strerror(rc) : "no address"));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  std::vector<std::string> out;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = entry->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (::inet_ntop(entry->ai_family, address, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  return out;
}

void setNoDelay(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool isIpAddress(std::string_view hostText) {
  const std::string host(hostText);
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

}  // namespace orvane::platform
