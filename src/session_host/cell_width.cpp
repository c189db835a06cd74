#include "session_host/cell_width.h"

#include <algorithm>
#include <span>

namespace orvane::session_host {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "session_host/cell_width_table.inc"

bool inRanges(char32_t ch, std::span<const CodeRange> ranges) {
  const auto after = std::ranges::upper_bound(ranges, ch, {}, &CodeRange::first);
  return after != ranges.begin() && ch <= std::prev(after)->last;
}

}  // namespace

int cellWidth(char32_t ch) {
  if (ch < 0x20) return 0;
  if (ch < 0x7F) return 1;
  if (ch < 0xA0) return 0;
  if (ch < 0x10000) {
    // A wide range wins over a combining one, as the page's table is built.
    if (inRanges(ch, kBmpWide)) return 2;
    return inRanges(ch, kBmpCombining) ? 0 : 1;
  }
  if (inRanges(ch, kHighCombining)) return 0;
  return inRanges(ch, kHighWide) ? 2 : 1;
}

}  // namespace orvane::session_host
