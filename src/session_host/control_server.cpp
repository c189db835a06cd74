#include "session_host/control_server.h"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "platform/fd_io.h"
#include "platform/pending_connections.h"
#include "platform/thread.h"
#include "session_host/screen_size.h"

namespace orvane::session_host {
namespace {

constexpr std::size_t kInputRead = 8192;
constexpr std::size_t kAttachInputRead = 4096;

// No token is accepted while the state is unusable.
std::optional<std::string> expectedToken(HostState& state) {
  const auto guard = state.lock();
  if (!guard.usable()) return std::nullopt;
  return guard->token;
}

UniqueFd registrationSide(int connection) {
  auto copy = platform::duplicate(connection);
  return copy ? std::move(*copy) : UniqueFd();
}

void stop(HostState& state) {
  {
    const auto guard = state.lock();
    if (!guard.usable()) return;
    guard->stopRequested = true;
  }
  (void)state.writeInput("\x03");
}

void poll(HostState& state, int connection, std::uint64_t cursor) {
  CollectedOutput output{"", cursor, true};
  {
    const auto guard = state.lock();
    if (guard.usable()) output = collectOutputSince(*guard, cursor);
  }
  (void)platform::sendAll(connection, pollReply(output.nextOffset, output.exited, output.bytes));
}

void resize(HostState& state, std::uint16_t cols, std::uint16_t rows) {
  const auto guard = state.lock();
  if (!guard.usable()) return;
  (void)state.terminal().resize(rows, cols);
  if (guard->screenOk && !guard->screen->setSize(rows, cols)) guard->screenOk = false;
  guard->rows = rows;
  guard->cols = cols;
}

void snapshot(HostState& state, int connection) {
  std::string bootstrap;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint64_t cursor = 0;
  bool exited = false;
  {
    const auto guard = state.lock();
    if (!guard.usable()) {
      (void)platform::sendAll(connection, snapshotErrorReply());
      return;
    }
    // The repaint and the cursor after the output it reflects, taken together.
    bootstrap = renderScreenBootstrap(*guard);
    cols = guard->cols;
    rows = guard->rows;
    cursor = guard->history.nextOffset();
    exited = guard->exited;
  }
  (void)platform::sendAll(connection, snapshotReply(bootstrap, cols, cursor, exited, rows));
}

// The reply and the retained output go out, and the receiver is registered,
// in one critical section: its first live chunk is the one after them.
void stream(HostState& state, int connection, std::uint64_t cursor, const ConnectionLimits& limits) {
  UniqueFd receiver = registrationSide(connection);
  if (!receiver) return;
  const auto guard = state.lock();
  if (!guard.usable()) return;
  const OutputHistory& history = guard->history;
  if (cursor < history.earliest()) {
    (void)platform::sendAll(connection, streamGapReply(history.nextOffset(), history.earliest()));
    return;
  }
  const std::string reply = streamOkReply(history.nextOffset());
  std::vector<std::string_view> pieces{reply};
  history.forEachSince(cursor, [&pieces](std::string_view run) { pieces.push_back(run); });
  if (!platform::sendAll(receiver.get(), pieces)) return;
  (void)platform::setSendTimeout(receiver.get(), limits.sendLimit);
  guard->clients.push_back(std::move(receiver));
}

// Copies the client's bytes to the program until the client stops sending.
// With `dropWhenUnusable` an unusable state discards input instead of ending.
void forwardInput(HostState& state, ConnectionReader& reader, std::size_t readSize, bool dropWhenUnusable) {
  std::string buffer(readSize, '\0');
  while (true) {
    const auto n = reader.read(buffer.data(), buffer.size());
    if (!n || *n == 0) return;
    if (!state.lock().usable()) {
      if (dropWhenUnusable) continue;
      return;
    }
    if (!state.writeInput(std::string_view(buffer.data(), *n))) return;
  }
}

void attach(HostState& state, int connection, ConnectionReader& reader, const ConnectionLimits& limits) {
  UniqueFd receiver = registrationSide(connection);
  if (receiver) {
    const auto guard = state.lock();
    if (guard.usable() && platform::sendAll(receiver.get(), renderScreenBootstrap(*guard))) {
      (void)platform::setSendTimeout(receiver.get(), limits.sendLimit);
      guard->clients.push_back(std::move(receiver));
    }
  }
  forwardInput(state, reader, kAttachInputRead, true);
}

// The control line when it arrived in time and carries the token.
std::optional<ControlLine> authenticate(HostState& state, ConnectionReader& reader, const ConnectionLimits& limits) {
  const auto text = reader.readLine(limits.lineCap, std::chrono::steady_clock::now() + limits.lineDeadline);
  if (!text) return std::nullopt;
  auto line = parseControlLine(*text);
  if (!line || line->protocol() != kProtocolWord) return std::nullopt;
  const auto token = expectedToken(state);
  if (!token || !crypto::constantTimeEqual(line->token(), *token)) return std::nullopt;
  return std::move(*line);
}

}  // namespace

void handleControlConnection(HostState& state, UniqueFd connection, const ConnectionLimits& limits) {
  ConnectionReader reader(connection.get());
  if (const auto line = authenticate(state, reader, limits)) serveCommand(state, *line, connection.get(), reader, limits);
}

void serveCommand(HostState& state, const ControlLine& line, int connection, ConnectionReader& reader,
                  const ConnectionLimits& limits) {
  switch (line.command()) {
    case Command::Stop:
      stop(state);
      return;
    case Command::Poll:
      poll(state, connection, cursorArgument(line.argument(0)));
      return;
    case Command::Input:
      forwardInput(state, reader, kInputRead, false);
      return;
    case Command::Resize: {
      const ScreenSize size = capScreenSize(sizeArgument(line.argument(0), 120, kMaxTerminalCols),
                                            sizeArgument(line.argument(1), 40, kMaxTerminalRows));
      resize(state, size.cols, size.rows);
      return;
    }
    case Command::Stream:
      stream(state, connection, cursorArgument(line.argument(0)), limits);
      return;
    case Command::Snapshot:
      snapshot(state, connection);
      return;
    case Command::Attach:
      attach(state, connection, reader, limits);
      return;
  }
}

void acceptControlConnections(platform::TcpListener& listener, HostState& state, ConnectionLimits limits) {
  // Shared with connection threads that nobody waits for.
  auto* pending = new platform::PendingConnections(limits.pendingCap);
  while (true) {
    auto connection = listener.accept();
    if (!connection) {
      if (connection.error().is(errClosed())) return;
      // Out of descriptors or memory: the listener stays, the peers that
      // hold them end within the line deadline or are displaced.
      std::this_thread::sleep_for(limits.acceptRetry);
      continue;
    }
    const int fd = connection->get();
    const std::uint64_t id = pending->admit(fd);
    try {
      platform::startThread("control-conn", [&state, limits, pending, id, fd = std::move(*connection)]() mutable {
        try {
          ConnectionReader reader(fd.get());
          std::optional<ControlLine> line;
          {
            const platform::PendingTicket ticket(*pending, id);
            line = authenticate(state, reader, limits);
          }
          if (line) serveCommand(state, *line, fd.get(), reader, limits);
        } catch (...) {
          // A failure ends this connection only; a lock held at the time
          // has marked the state.
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the lambda, and with it the connection, is gone.
      pending->leave(id);
      std::this_thread::sleep_for(limits.acceptRetry);
    }
  }
}

}  // namespace orvane::session_host
