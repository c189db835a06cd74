#include "session_host/output_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "session_host/socket_io.h"

namespace orvane::session_host {
namespace {

constexpr std::size_t kReadSize = 8192;

// Waits for output; false once the output is over: the terminal closed, or
// the program has ended and nothing came for `quiet`.
bool waitForOutput(int ptyFd, int finishFd, bool& finishing, std::chrono::milliseconds quiet) {
  while (true) {
    pollfd fds[2] = {{ptyFd, POLLIN, 0}, {finishFd, POLLIN, 0}};
    const int ready = ::poll(fds, finishing ? 1 : 2, finishing ? static_cast<int>(quiet.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) return false;
    if (fds[0].revents != 0) return true;
    finishing = true;
  }
}

// Records one chunk and takes the receivers; false when the state is unusable.
bool recordChunk(HostState& state, std::string_view chunk, std::vector<UniqueFd>& receivers) {
  const auto guard = state.lock();
  if (!guard.usable()) return false;
  if (guard->logFile) (void)writeAll(guard->logFile.get(), chunk);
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
    if (sendAll(client.get(), chunk)) survivors.push_back(std::move(client));
  return survivors;
}

void pumpPtyOutput(int ptyFd, HostState& state, int finishFd, std::chrono::milliseconds quiet) {
  char buffer[kReadSize];
  bool finishing = false;
  std::vector<UniqueFd> receivers;
  while (waitForOutput(ptyFd, finishFd, finishing, quiet)) {
    const ssize_t n = ::read(ptyFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (!recordChunk(state, chunk, receivers)) return;
    if (!receivers.empty()) receivers = broadcastOutput(std::move(receivers), chunk);
    returnReceivers(state, chunk, std::move(receivers));
    receivers.clear();
  }
  const auto guard = state.lock();
  if (guard.usable()) guard->exited = true;
}

}  // namespace orvane::session_host
