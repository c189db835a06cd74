#include "session_host/output_reader.h"

#include <cerrno>

#include "platform/fd_io.h"

namespace orvane::session_host {
namespace {

constexpr std::size_t kReadSize = 8192;

// Waits for output; false once the output is over: the terminal closed, or
// the program has ended and nothing came for `quiet`.
bool waitForOutput(int ptyFd, int finishFd, bool& finishing, std::chrono::milliseconds quiet) {
  while (true) {
    const int fds[] = {ptyFd, finishFd};
    const auto ready = platform::waitAnyReadable(std::span(fds, finishing ? 1 : 2),
                                                 finishing ? platform::Deadline(std::chrono::steady_clock::now() + quiet)
                                                           : platform::Deadline());
    if (!ready || !*ready) return false;
    if (**ready == 0) return true;
    finishing = true;
  }
}

// Records one chunk and takes the receivers; false when the state is unusable.
bool recordChunk(HostState& state, std::string_view chunk, std::vector<UniqueFd>& receivers) {
  const auto guard = state.lock();
  if (!guard.usable()) return false;
  if (guard->logFile) (void)platform::writeAll(guard->logFile.get(), chunk);
  if (guard->screenOk && !guard->screen->feed(chunk)) guard->screenOk = false;
  guard->history.append(chunk);
  receivers.swap(guard->clients);
  return true;
}

void returnReceivers(HostState& state, std::string_view chunk, std::vector<UniqueFd> survivors) {
  const auto guard = state.lock();
  if (!guard.usable()) return;  // the survivors close here
  // Clients registered meanwhile already hold this chunk; they stay first.
  for (auto& client : survivors) guard->clients.push_back(std::move(client));
  answerTerminalQueries(state, *guard, chunk);
}

}  // namespace

std::vector<UniqueFd> broadcastOutput(std::vector<UniqueFd> clients, std::string_view chunk) {
  std::vector<UniqueFd> survivors;
  survivors.reserve(clients.size());
  for (auto& client : clients)
    if (platform::sendAll(client.get(), chunk)) survivors.push_back(std::move(client));
  return survivors;
}

void pumpPtyOutput(int ptyFd, HostState& state, int finishFd, std::chrono::milliseconds quiet) {
  char buffer[kReadSize];
  bool finishing = false;
  std::vector<UniqueFd> receivers;
  while (waitForOutput(ptyFd, finishFd, finishing, quiet)) {
    const auto n = platform::readSome(ptyFd, buffer);
    if (!n && n.error().isErrno(EAGAIN)) continue;
    if (!n || *n == 0) break;
    const std::string_view chunk(buffer, *n);
    if (!recordChunk(state, chunk, receivers)) return;
    if (!receivers.empty()) receivers = broadcastOutput(std::move(receivers), chunk);
    returnReceivers(state, chunk, std::move(receivers));
    receivers.clear();
  }
  const auto guard = state.lock();
  if (guard.usable()) guard->exited = true;
}

}  // namespace orvane::session_host
