#include "session_host/terminal_queries.h"

#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace orvane::session_host {
namespace {

constexpr char kEsc = '\x1b';

bool at(std::string_view buffer, std::size_t i, std::string_view sequence) {
  return buffer.size() - i >= sequence.size() && buffer.compare(i, sequence.size(), sequence) == 0;
}

// The longest tail (3, 2 or 1 bytes) that may still grow into a query.
std::string pendingTail(std::string_view buffer) {
  for (const std::string_view prefix : {"\x1b[5", "\x1b[6", "\x1b[", "\x1b"})
    if (buffer.ends_with(prefix)) return std::string(prefix);
  return {};
}

}  // namespace

QueryScan scanTerminalQueries(std::string_view pending, std::string_view chunk,
                              const std::function<std::pair<int, int>()>& position) {
  std::string joined;
  std::string_view buffer = chunk;
  if (!pending.empty()) {
    joined.reserve(pending.size() + chunk.size());
    joined.append(pending).append(chunk);
    buffer = joined;
  }
  QueryScan scan;
  std::optional<std::pair<int, int>> cursor;
  std::size_t i = 0;
  while (i < buffer.size()) {
    // Every query begins with ESC, so the bytes before the next ESC are skipped at once.
    const void* esc = std::memchr(buffer.data() + i, kEsc, buffer.size() - i);
    if (esc == nullptr) break;
    i = static_cast<const char*>(esc) - buffer.data();
    if (at(buffer, i, "\x1b[5n")) {
      scan.replies += "\x1b[0n";
      i += 4;
    } else if (at(buffer, i, "\x1b[6n")) {
      if (!cursor) cursor = position();
      fmt::format_to(std::back_inserter(scan.replies), "\x1b[{};{}R", cursor->first, cursor->second);
      i += 4;
    } else if (at(buffer, i, "\x1b[c")) {
      scan.replies += "\x1b[?1;2c";
      i += 3;
    } else {
      ++i;
    }
  }
  scan.pending = pendingTail(buffer);
  return scan;
}

}  // namespace orvane::session_host
