#include "session_host/output_reader.h"

#include <cerrno>
#include <memory>
#include <span>

#include "platform/fd_io.h"

namespace orvane::session_host {
namespace {

constexpr std::size_t kReadSize = 8192;
// Reads taken together at most: what a burst has waiting goes to the
// history and the screen under one lock, and to each client in one write
// (one wake-up of the client instead of one per read).
constexpr std::size_t kBatchReads = 8;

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

// The reads of one batch: contiguous bytes and where each read ends.
struct Batch {
  char bytes[kReadSize * kBatchReads];
  std::size_t ends[kBatchReads];
  std::size_t reads = 0;

  std::size_t size() const { return reads == 0 ? 0 : ends[reads - 1]; }
  std::string_view all() const { return {bytes, size()}; }
  std::string_view read(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    return {bytes + start, ends[i] - start};
  }
};

// True when the terminal has output waiting, without waiting for it.
bool moreWaiting(int ptyFd) {
  const int fds[] = {ptyFd};
  const auto ready = platform::waitAnyReadable(fds, platform::Deadline(std::chrono::steady_clock::now()));
  return ready && *ready;
}

enum class Intake { Read, Nothing, Ended };

// Reads what the terminal has: one read, then more while output is already
// waiting and the batch has room. Under load a batch fills; otherwise it is
// the single read that arrived, passed on at once.
Intake readBatch(int ptyFd, Batch& batch) {
  batch.reads = 0;
  do {
    const std::size_t at = batch.size();
    const auto n = platform::readSome(ptyFd, std::span(batch.bytes + at, kReadSize));
    if (!n && n.error().isErrno(EAGAIN)) break;
    if (!n || *n == 0) return batch.reads == 0 ? Intake::Ended : Intake::Read;
    batch.ends[batch.reads++] = at + *n;
  } while (batch.reads < kBatchReads && moreWaiting(ptyFd));
  return batch.reads == 0 ? Intake::Nothing : Intake::Read;
}

// Records the batch, one history chunk per read, and takes the receivers;
// false when the state is unusable.
bool recordBatch(HostState& state, const Batch& batch, std::vector<UniqueFd>& receivers) {
  const auto guard = state.lock();
  if (!guard.usable()) return false;
  if (guard->logFile) (void)platform::writeAll(guard->logFile.get(), batch.all());
  if (guard->screenOk && !guard->screen->feed(batch.all())) guard->screenOk = false;
  for (std::size_t i = 0; i < batch.reads; ++i) guard->history.append(batch.read(i));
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
  const auto batch = std::make_unique<Batch>();
  bool finishing = false;
  std::vector<UniqueFd> receivers;
  while (waitForOutput(ptyFd, finishFd, finishing, quiet)) {
    const Intake intake = readBatch(ptyFd, *batch);
    if (intake == Intake::Nothing) continue;
    if (intake == Intake::Ended) break;
    if (!recordBatch(state, *batch, receivers)) return;
    if (!receivers.empty()) receivers = broadcastOutput(std::move(receivers), batch->all());
    returnReceivers(state, batch->all(), std::move(receivers));
    receivers.clear();
  }
  const auto guard = state.lock();
  if (guard.usable()) guard->exited = true;
}

}  // namespace orvane::session_host
