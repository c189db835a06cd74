#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/context.h"
#include "common/gofmt.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";
constexpr auto kBusyRetry = std::chrono::milliseconds(10);

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string lockPathFor(const std::string& socketPath) {
  constexpr std::string_view kSuffix = ".sock";
  if (socketPath.ends_with(kSuffix)) return socketPath.substr(0, socketPath.size() - kSuffix.size()) + ".lock";
  return socketPath + ".lock";
}

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return fail(Error::fromErrno("socket path too long", ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Status prepareFolder(std::string_view endpoint, const std::string& socketPath) {
  const std::filesystem::path parent = std::filesystem::path(socketPath).parent_path();
  if (endpoint.starts_with('/')) return ensureOwnFolder(parent, false);
  // The runtime folder itself may be the /tmp fallback, a predictable name.
  if (auto base = ensureOwnFolder(parent.parent_path(), false); !base) return base;
  return ensureOwnFolder(parent, true);
}

bool peerAllowed(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

std::string socketPathForEndpoint(std::string_view endpoint) { return socketPathForEndpoint(endpoint, runtimeDir()); }

std::string socketPathForEndpoint(std::string_view endpoint, const std::filesystem::path& runtimeFolder) {
  if (!startsWithNoCase(endpoint, kPipePrefix) && endpoint.starts_with('/')) return std::string(endpoint);
  std::string name(startsWithNoCase(endpoint, kPipePrefix) ? endpoint.substr(kPipePrefix.size()) : endpoint);
  // A name never leaves the folder.
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return (runtimeFolder / "orvane" / (name + ".sock")).string();
}

struct LocalListener::State {
  std::string endpoint;
  std::string socketPath;
  UniqueFd socket;
  FileLock lock;
  UniqueFd wake;  // eventfd: readable once close() ran
  bool bound = false;  // the socket file is ours to remove
  std::atomic<bool> closed{false};
  std::mutex closeMutex;

  ~State() { shutdown(); }

  void shutdown() {
    const std::lock_guard guard(closeMutex);
    if (closed.exchange(true)) return;
    // Unlink while still holding the lock, so a successor's socket is never
    // the one removed. The descriptor itself stays open until destruction:
    // another thread may be polling it.
    ::shutdown(socket.get(), SHUT_RDWR);
    if (bound) ::unlink(socketPath.c_str());
    lock = FileLock();
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
  }
};

LocalListener::LocalListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
LocalListener::LocalListener(LocalListener&&) noexcept = default;
LocalListener& LocalListener::operator=(LocalListener&&) noexcept = default;
LocalListener::~LocalListener() = default;

const std::string& LocalListener::endpoint() const { return state_->endpoint; }
const std::string& LocalListener::socketPath() const { return state_->socketPath; }

Result<LocalListener> LocalListener::listen(std::string_view endpoint) {
  const auto failure = [&](const Error& cause) {
    return fail(errorf("create named pipe %s: %w", endpoint, cause));
  };
  auto state = std::make_unique<State>();
  state->endpoint = std::string(endpoint);
  state->socketPath = socketPathForEndpoint(endpoint);
  const auto address = socketAddress(state->socketPath);
  if (!address) return failure(address.error());
  if (auto ready = prepareFolder(endpoint, state->socketPath); !ready) return failure(ready.error());

  const std::string lockPath = lockPathFor(state->socketPath);
  auto lock = tryLockFile(lockPath);
  if (!lock) {
    if (isLockHeldElsewhere(lock.error()))
      return fail(sprintf("create named pipe %s: another daemon is serving it", endpoint));
    return failure(lock.error());
  }
  state->lock = std::move(*lock);

  // Holding the lock: whatever socket file is left belongs to a server that
  // has gone away.
  struct stat st {};
  if (::lstat(state->socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return failure(Error(sprintf("%s exists and is not a socket", state->socketPath)));
    if (::unlink(state->socketPath.c_str()) != 0) return failure(Error::pathError("remove", state->socketPath, errno));
  }

  state->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!state->socket) return failure(Error::fromErrno(sprintf("socket: %s", std::strerror(errno)), errno));
  if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return failure(Error::pathError("bind", state->socketPath, errno));
  state->bound = true;
  ::chmod(state->socketPath.c_str(), 0600);
  if (::listen(state->socket.get(), SOMAXCONN) != 0) return failure(Error::pathError("listen", state->socketPath, errno));
  state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake) return failure(Error::fromErrno(sprintf("eventfd: %s", std::strerror(errno)), errno));
  return LocalListener(std::move(state));
}

Result<UniqueFd> LocalListener::accept(const Context& ctx) {
  if (!state_) return fail(errClosed());
  while (true) {
    if (state_->closed) return fail(errClosed());
    if (const auto err = ctx.err()) return fail(*err);
    pollfd fds[] = {{state_->socket.get(), POLLIN, 0}, {state_->wake.get(), POLLIN, 0}, {ctx.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return fail(Error::fromErrno(sprintf("poll: %s", std::strerror(errno)), errno));
    if (state_->closed) return fail(errClosed());
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(state_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      const int err = errno;
      if (err == EAGAIN || err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      return fail(Error::fromErrno(sprintf("accept %s: %s", state_->endpoint, std::strerror(err)), err));
    }
    if (peerAllowed(peer.get())) return peer;
  }
}

void LocalListener::close() {
  if (state_) state_->shutdown();
}

Result<UniqueFd> newUnixStreamSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::fromErrno(sprintf("socket: %s", std::strerror(errno)), errno));
  return fd;
}

Result<UniqueFd> connectLocal(std::string_view endpoint, const Context& ctx) {
  const std::string path = socketPathForEndpoint(endpoint);
  const auto address = socketAddress(path);
  if (!address) return fail(Error::pathError("open", endpoint, ENAMETOOLONG));
  while (true) {
    if (const auto err = ctx.err()) return fail(*err);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(Error::pathError("open", endpoint, errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      const int flags = ::fcntl(fd.get(), F_GETFL);
      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    const int err = errno;
    // A socket file left by a server that died is nobody serving the name,
    // as a missing one is: callers start a server on that error.
    if (err == ECONNREFUSED) return fail(Error::pathError("open", endpoint, ENOENT));
    if (err != EAGAIN) return fail(Error::pathError("open", endpoint, err));
    // Every instance busy: try again shortly, or give up with the context.
    pollfd wake{ctx.wakeFd(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(kBusyRetry.count()));
  }
}

}  // namespace orvane::platform
