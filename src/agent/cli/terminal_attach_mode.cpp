// The `terminal-attach` mode: standard input and output attached to a
// session, through the daemon (the desktop's in-app terminal, kind "app")
// or directly to the session host given its address and token.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "agent/cli/console_attach.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/ipc/session_host_client.h"
#include "common/context.h"
#include "common/gofmt.h"
#include "platform/signals.h"
#include "common/unicode.h"
#include "platform/unique_fd.h"
#include "platform/fd_io.h"
#include "platform/standard_streams.h"
#include "platform/tcp.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;

// The host's token for a direct attach when --token is not given, so that
// it need not stand on a command line where other users can read it.
constexpr const char* kTokenVariable = "ORVANE_ATTACH_TOKEN";

constexpr auto kConnectLimit = 3s;
constexpr auto kResizeConnectLimit = 1s;

bool blank(std::string_view text) { return unicode::trimSpace(text).empty(); }

// Copies until end of input or a failure on either side.
void copyUntilEnd(int from, int to) {
  char buffer[32 * 1024];
  while (true) {
    const auto n = platform::readSome(from, buffer);
    if (!n || *n == 0) return;
    if (!platform::writeAll(to, std::string_view(buffer, *n))) return;
  }
}

// Where the two copies and an interrupt meet; shared, so that a copy still
// blocked on standard input after the attach ended touches nothing freed.
struct Relay {
  UniqueFd connection;
  std::mutex mu;
  std::condition_variable changed;
  bool ended = false;

  void end() {
    {
      const std::lock_guard lock(mu);
      ended = true;
    }
    changed.notify_all();
  }
};

// Runs both copies and returns once either has ended or `ctx` has.
void relayUntilFirstEnd(const Context& ctx, const std::shared_ptr<Relay>& relay) {
  try {
    std::thread([relay] {
      copyUntilEnd(platform::kStdinFd, relay->connection.get());
      relay->end();
    }).detach();
    std::thread([relay] {
      copyUntilEnd(relay->connection.get(), platform::kStdoutFd);
      relay->end();
    }).detach();
  } catch (const std::system_error&) {
    return;
  }
  auto onCancel = ctx.onDone([relay] { relay->end(); });
  std::unique_lock lock(relay->mu);
  relay->changed.wait(lock, [&] { return relay->ended; });
}

// The endpoint the user gave may name its host ("localhost:PORT"): it is
// resolved as a dialer does. The daemon's records hold addresses only.
Result<UniqueFd> dialEndpoint(const std::string& endpoint, std::chrono::milliseconds limit) {
  return platform::dialTcp(endpoint, Context::background(), std::chrono::steady_clock::now() + limit);
}

void resizeHost(const std::string& endpoint, const std::string& token, std::uint16_t cols, std::uint16_t rows) {
  auto connection = dialEndpoint(endpoint, kResizeConnectLimit);
  if (!connection) return;
  const std::string line = taskdaemon::hostLine(token, sprintf("RESIZE %d %d", cols, rows));
  (void)taskdaemon::writeAll(connection->get(), line, Context::background(),
                             std::chrono::steady_clock::now() + kResizeConnectLimit);
}

[[noreturn]] void directAttach(platform::TerminalRestore& binding, const std::string& endpoint,
                               const std::string& token) {
  // First, before any thread starts: the threads inherit the blocked signals,
  // and an interrupt then still puts the terminal back.
  const Context ctx = platform::cancelOnSignals(Context::background());
  auto connection = dialEndpoint(endpoint, kConnectLimit);
  if (!connection) finishAttach(binding, 1, sprintf("connect terminal session: %v", connection.error()));
  if (auto sent = taskdaemon::writeAll(connection->get(), taskdaemon::hostLine(token, ""), ctx, std::nullopt);
      !sent) {
    finishAttach(binding, 1, sprintf("authenticate terminal session: %v", sent.error()));
  }

  platform::TerminalRestore raw = platform::enterTerminalRaw();
  auto watcher = platform::watchTerminalSize([&endpoint, &token](std::uint16_t cols, std::uint16_t rows) {
    resizeHost(endpoint, token, cols, rows);
  });
  auto relay = std::make_shared<Relay>();
  relay->connection = std::move(*connection);
  relayUntilFirstEnd(ctx, relay);

  watcher->stop();
  raw.restore();
  // Wakes the other copy; the descriptor is closed with the last holder.
  platform::shutdownBoth(relay->connection.get());
  finishAttach(binding, 0);
}

}  // namespace

int runTerminalAttachMode(const std::vector<std::string>& args) {
  FlagSet flags("terminal-attach");
  const std::string& endpoint = flags.stringFlag("endpoint", "", "loopback session attach endpoint");
  const std::string& tokenOption = flags.stringFlag("token", "", "one-session attach token");
  const std::string& daemonEndpoint = flags.stringFlag("daemon-endpoint", "", "Orvane daemon IPC endpoint");
  const std::string& sessionId = flags.stringFlag("session-id", "", "Orvane session ID");
  const std::string& kind = flags.stringFlag("attachment-kind", "terminal", "attachment kind: app or terminal");
  flags.parseOrExit(args);

  // The in-app terminal's pipes stay as they are; any other kind takes the console.
  platform::TerminalRestore binding;
  if (unicode::trimSpace(kind) != "app") {
    auto bound = platform::bindTerminalConsoleIO();
    if (!bound) fail("准备终端显示失败：%v", bound.error());
    binding = std::move(*bound);
  }

  if (!blank(daemonEndpoint) || !blank(sessionId)) {
    if (blank(daemonEndpoint) || blank(sessionId)) {
      finishAttach(binding, 1, "daemon endpoint and session ID are both required");
    }
    if (auto attached = runDaemonTerminalAttach(daemonEndpoint, sessionId, kind); !attached) {
      finishAttach(binding, 1, attached.error().message());
    }
    finishAttach(binding, 0);
  }

  std::string token = tokenOption;
  if (blank(token)) {
    const char* fromEnvironment = std::getenv(kTokenVariable);
    token = fromEnvironment != nullptr ? fromEnvironment : "";
  }
  if (blank(endpoint) || blank(token)) finishAttach(binding, 1, "terminal attach endpoint and token are required");
  directAttach(binding, endpoint, token);
}

}  // namespace orvane::cli
