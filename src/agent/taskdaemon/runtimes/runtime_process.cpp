#include "agent/taskdaemon/runtimes/runtime_process.h"

#include <filesystem>

#include "agent/net/http_client.h"
#include "agent/taskdaemon/launcher/launcher.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "platform/tcp.h"

namespace orvane::taskdaemon {

bool runtimeArgvMatches(const std::vector<std::string>& argv, std::string_view instanceId, std::string_view version) {
  instanceId = unicode::trimSpace(instanceId);
  version = unicode::trimSpace(version);
  if (instanceId.empty() || !argvHasOption(argv, "--runtime-instance", instanceId)) return false;
  if (version.empty()) return true;
  if (std::filesystem::path(argv.front()).filename() != kAgentProgramName) return true;
  return argvHasOption(argv, "--orvane-version", version);
}

RuntimeProcessIdentity inspectRuntimeProcess(pid_t pid, std::string_view instanceId, std::string_view version) {
  RuntimeProcessIdentity identity;
  if (pid <= 1 || unicode::trimSpace(instanceId).empty()) return identity;
  auto process = platform::inspectOwnProcess(pid);
  if (!process) return identity;
  identity.anyVersion = runtimeArgvMatches(process->argv, instanceId, "");
  identity.thisVersion = identity.anyVersion && runtimeArgvMatches(process->argv, instanceId, version);
  if (identity.anyVersion) identity.pidfd = std::move(process->pidfd);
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
  auto listener = platform::TcpListener::listen("127.0.0.1", "0");
  if (!listener) return fail(listener.error());
  const int port = listener->port();
  if (port <= 0) return fail("invalid loopback listener");
  return ReservedPort{std::move(*listener), port};
}

bool runtimePortAcceptingConnections(int port, std::chrono::milliseconds timeout) {
  return platform::dialTcp("127.0.0.1:" + std::to_string(port), Context(), std::chrono::steady_clock::now() + timeout)
      .has_value();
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
