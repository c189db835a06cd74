#include "session_host/host_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "session_host/terminal_queries.h"

namespace orvane::session_host {
namespace {

constexpr std::string_view kClearHome = "\x1b[2J\x1b[H";

Status appendScreenBootstrap(ScreenModel& screen, std::string& out) {
  if (auto ok = screen.resetView(); !ok) return ok;
  return screen.appendRepaint(out);
}

int saturate(int value) { return std::min(value, 65535); }

}  // namespace

std::string replayHistoryBootstrap(const HostFields& fields) {
  std::string out;
  out.reserve(kClearHome.size() + fields.history.size());
  out += kClearHome;
  fields.history.forEachSince(0, [&out](std::string_view run) { out += run; });
  return out;
}

std::string renderScreenBootstrap(HostFields& fields) {
  if (fields.screenOk) {
    std::string out;
    if (appendScreenBootstrap(*fields.screen, out)) return out;
    fields.screenOk = false;
  }
  return replayHistoryBootstrap(fields);
}

Status HostState::writeInput(std::string_view bytes) {
  const std::lock_guard input(inputMutex_);
  auto written = terminal_->write(bytes);
  // Answers held back while this chunk was being written.
  std::string replies;
  {
    const auto guard = lock();
    replies = std::move(guard->pendingReplies);
    guard->pendingReplies.clear();
  }
  if (!replies.empty()) (void)terminal_->write(replies);
  return written;
}

void HostState::sendReplies(HostFields& fields, std::string replies) {
  if (replies.empty()) return;
  std::unique_lock input(inputMutex_, std::try_to_lock);
  if (!input.owns_lock()) {
    fields.pendingReplies += replies;
    return;
  }
  (void)terminal_->write(replies);
}

void answerTerminalQueries(HostState& state, HostFields& fields, std::string_view chunk) {
  if (!fields.clients.empty()) {
    fields.pendingQuery.clear();
    return;
  }
  // Asked only for a cursor position query: with the parser on its own
  // thread, the position waits for it to take this chunk.
  const auto position = [&fields]() -> std::pair<int, int> {
    if (fields.screenOk) {
      if (const auto cursor = fields.screen->cursor()) return {saturate(cursor->row + 1), saturate(cursor->col + 1)};
    }
    return {1, 1};
  };
  QueryScan scan = scanTerminalQueries(fields.pendingQuery, chunk, position);
  fields.pendingQuery = std::move(scan.pending);
  state.sendReplies(fields, std::move(scan.replies));
}

CollectedOutput collectOutputSince(const HostFields& fields, std::uint64_t cursor) {
  return CollectedOutput{fields.history.collectSince(cursor), fields.history.nextOffset(), fields.exited};
}

}  // namespace orvane::session_host
