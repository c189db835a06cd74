#include "agent/taskdaemon/runtimes/runtime_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "agent/net/http_client.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"

namespace orvane::taskdaemon {
namespace {

bool hasOption(const std::vector<std::string>& argv, std::string_view name, std::string_view value) {
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] == name && argv[i + 1] == value) return true;
  }
  return false;
}

Error systemError(std::string_view op, int err) {
  return Error::fromErrno(sprintf("%s: %s", op, std::strerror(err)), err);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool runtimeArgvMatches(const std::vector<std::string>& argv, std::string_view instanceId, std::string_view version) {
  instanceId = unicode::trimSpace(instanceId);
  version = unicode::trimSpace(version);
  if (instanceId.empty() || !hasOption(argv, "--runtime-instance", instanceId)) return false;
  if (version.empty()) return true;
  if (std::filesystem::path(argv.front()).filename() != kAgentProgramName) return true;
  return hasOption(argv, "--orvane-version", version);
}

RuntimeProcessIdentity inspectRuntimeProcess(pid_t pid, std::string_view instanceId, std::string_view version) {
  RuntimeProcessIdentity identity;
  if (pid <= 1 || unicode::trimSpace(instanceId).empty()) return identity;
  auto pidfd = platform::openPidfd(pid);
  if (!pidfd) return identity;
  const auto argv = platform::readProcessArgv(pid);
  const auto uid = platform::processUid(pid);
  // Still running after the reads: they were of the process the pidfd holds.
  if (!argv || !uid || platform::pidfdExited(pidfd->get()) || *uid != ::getuid()) return identity;
  identity.anyVersion = runtimeArgvMatches(*argv, instanceId, "");
  identity.thisVersion = identity.anyVersion && runtimeArgvMatches(*argv, instanceId, version);
  if (identity.anyVersion) identity.pidfd = std::move(*pidfd);
  return identity;
}

bool runtimeProcessIdentityMatches(pid_t pid, std::string_view instanceId, std::string_view version) {
  return inspectRuntimeProcess(pid, instanceId, version).thisVersion;
}

Status stopRuntimeProcess(pid_t pid, int pidfd) {
  if (pidfd < 0) return {};
  auto stopped = platform::killProcessTree(pid, pidfd);
  if (stopped || platform::pidfdExited(pidfd)) return {};
  return fail(errorf("could not stop runtime process tree %d: %w", pid, stopped.error()));
}

Result<ReservedPort> reserveRuntimePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(systemError("listen tcp4 127.0.0.1:0: socket", errno));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(systemError("listen tcp4 127.0.0.1:0: bind", errno));
  }
  if (::listen(fd.get(), 1) != 0) return fail(systemError("listen tcp4 127.0.0.1:0: listen", errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(systemError("getsockname", errno));
  }
  const int port = ntohs(address.sin_port);
  if (port <= 0) return fail("invalid loopback listener");
  return ReservedPort{std::move(fd), port};
}

bool runtimePortAcceptingConnections(int port, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  const sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

Result<long> runtimeHealthStatus(const std::string& url, std::chrono::milliseconds timeout) {
  // Shared by every runtime's checks, and used until the process ends.
  static net::HttpClient* const client = new net::HttpClient();
  net::ClientRequest request;
  request.url = url;
  request.timeout = timeout;
  request.acceptGzip = false;
  // The status is all that counts: the body is never read.
  auto response = client->send(request);
  if (!response) return fail(errorf("health request: %w", response.error()));
  return (*response)->status();
}

}  // namespace orvane::taskdaemon
