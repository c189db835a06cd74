#include "session_host/screen_size.h"

#include <algorithm>

#include "session_host/terminal_grid.h"

namespace orvane::session_host {

ScreenSize capScreenSize(std::uint16_t cols, std::uint16_t rows) {
  const std::size_t heldRows = 2 * std::max<std::size_t>(rows, 1) + kScrollbackRows;
  const std::size_t widest = kMaxScreenBytes / (heldRows * sizeof(Cell));
  return {static_cast<std::uint16_t>(std::min<std::size_t>(cols, std::max<std::size_t>(widest, 1))), rows};
}

}  // namespace orvane::session_host
