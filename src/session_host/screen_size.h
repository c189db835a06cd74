#pragma once
// How large one screen may be: a terminal size whose cells (the primary and
// the alternate screen, and the scrollback at that width) would take more
// than kMaxScreenBytes is narrowed until they fit.

#include <cstddef>
#include <cstdint>

namespace orvane::session_host {

inline constexpr std::size_t kMaxScreenBytes = std::size_t{64} << 20;
// The rows of scrollback the host keeps.
inline constexpr std::size_t kScrollbackRows = 1000;

struct ScreenSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const ScreenSize&) const = default;
};

// `cols` x `rows` (each already within its own limit) with the width cut
// where the cells would not fit; the rows stay as asked (0 counts as 1).
ScreenSize capScreenSize(std::uint16_t cols, std::uint16_t rows);

}  // namespace orvane::session_host
