#include "agent/taskdaemon/apirouter/port_recovery.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "agent/apiproxy/config.h"
#include "agent/apiproxy/router.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "platform/tcp.h"
#include "platform/tcp_listener_owners.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::uint16_t kFixedPort = 60011;

// Identifiers the system keeps for itself.
constexpr pid_t kHighestSystemPid = 4;

Status listenOnce(std::string_view address) {
  const auto hostPort = platform::splitHostPort(address);
  if (!hostPort) return fail(sprintf("address %s: missing port in address", address));
  auto listener = platform::TcpListener::listen(hostPort->host, hostPort->port);
  if (!listener) return fail(listener.error());
  listener->close();
  return {};
}

}  // namespace

ListenerControl ListenerControl::system() {
  ListenerControl control;
  control.listeners = platform::tcpListenerProcesses;
  control.endOwnAgent = [program = platform::executablePath().string()](pid_t pid) {
    return platform::killProcessRunning(pid, program);
  };
  control.programName = [](pid_t pid) -> std::string {
    auto executable = platform::readProcessExecutable(pid);
    if (!executable) return "";
    std::string name = std::filesystem::path(*executable).filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    return name;
  };
  control.tryListen = listenOnce;
  control.self = platform::currentProcessId();
  return control;
}

bool isAddressInUse(const Error& error) {
  const std::string text = unicode::toLower(error.message());
  return text.find("address already in use") != std::string::npos ||
         text.find("only one usage of each socket address") != std::string::npos;
}

Status stopAPIListener(std::string_view address, const ListenerControl& control) {
  if (address != apiproxy::kDefaultListenAddress) {
    return fail("listener recovery is restricted to the fixed Orvane API port");
  }
  auto pids = control.listeners(kFixedPort);
  if (!pids) return fail(pids.error());
  std::vector<pid_t> handled;
  bool ended = false;
  for (const pid_t pid : *pids) {
    if (pid <= kHighestSystemPid || pid == control.self ||
        std::find(handled.begin(), handled.end(), pid) != handled.end())
      continue;
    handled.push_back(pid);
    auto result = control.endOwnAgent(pid);
    if (!result) return fail(result.error());
    ended = ended || *result;
  }
  if (!ended) return fail(sprintf("could not terminate the process holding port %d", kFixedPort));
  return {};
}

Error portHeldError(std::string_view address, const ListenerControl& control) {
  const auto hostPort = platform::splitHostPort(address);
  const std::string port = hostPort ? hostPort->port : std::string(address);
  std::string holder = "another program";
  int number = 0;
  const auto [end, parsed] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (parsed == std::errc() && end == port.data() + port.size() && number > 0 && number <= 65535 && control.listeners) {
    if (auto pids = control.listeners(static_cast<std::uint16_t>(number))) {
      for (const pid_t pid : *pids) {
        if (pid == control.self) continue;
        const std::string name = control.programName ? control.programName(pid) : "";
        holder = name.empty() ? sprintf("another program (process %d)", pid) : sprintf("%q (process %d)", name, pid);
        break;
      }
    }
  }
  return Error(sprintf("local API router cannot listen on %s: port %s is held by %s; it starts by itself once the "
                       "port is free",
                       address, port, holder));
}

Status waitForAddressRelease(const Context& ctx, std::string_view address, const ListenerControl& control) {
  const auto deadline = std::chrono::steady_clock::now() + control.releaseLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (control.tryListen(address)) return {};
    if (ctx.waitFor(control.retryPause)) return fail(*ctx.err());
  }
  return fail("address remains in use");
}

Result<std::string> startWithRecovery(const Context& ctx, const std::function<Result<std::string>()>& start,
                                      std::string_view address, const ListenerControl& control) {
  auto first = start();
  if (first || !isAddressInUse(first.error())) return first;
  if (auto stopped = stopAPIListener(address, control); !stopped) {
    return fail(errorf("%w; could not release the fixed Orvane API port: %v", first.error(), stopped.error()));
  }
  if (auto released = waitForAddressRelease(ctx, address, control); !released) {
    return fail(errorf("%w; Orvane API listener did not release the port: %v", first.error(), released.error()));
  }
  return start();
}

Result<std::string> startAPIRouterWithRecovery(const Context& ctx, apiproxy::Runtime& runtime,
                                               std::string_view address, const ListenerControl& control) {
  return startWithRecovery(ctx, [&] { return runtime.start(ctx); }, address, control);
}

}  // namespace orvane::taskdaemon
