#include "agent/taskdaemon/runtimes/runtime_process.h"

#include <filesystem>
#include <mutex>

#include <curl/curl.h>

#include "common/gofmt.h"
#include "common/unicode.h"
#include "agent/taskdaemon/launcher/launcher.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "platform/tcp.h"

namespace orvane::taskdaemon {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderState {
  long status = 0;
  bool complete = false;
};

// Notes the status line and the end of a final (non-1xx) header block.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HeaderState*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    if (space != std::string_view::npos) state->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    if (state->status >= 200) state->complete = true;
  }
  return size * count;
}

// The body is never read: stop at its first bytes.
size_t onBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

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
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("health request: cannot create HTTP client");
  HeaderState headers;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (headers.complete) return headers.status;
  return fail(sprintf("health request: %s", curl_easy_strerror(code)));
}

}  // namespace orvane::taskdaemon
