// One screen holds at most 64 MiB of cells, whatever size is asked for.

#include "session_host/screen_size.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "session_host/terminal_grid.h"

namespace orvane::session_host {
namespace {

// What one screen of this size holds: its rows twice (the screen and the
// other buffer) and the history, each of `cols` cells.
std::size_t screenBytes(ScreenSize size) {
  const std::size_t heldRows = 2 * std::max<std::size_t>(size.rows, 1) + kScrollbackRows;
  return heldRows * size.cols * sizeof(Cell);
}

TEST(ScreenSizeTest, NarrowsOnlyWhatWouldNotFit) {
  const ScreenSize cases[] = {{120, 40}, {4464, 1000}, {4464, 40}, {4464, 0}, {65535, 65535}, {1, 1}};
  for (const ScreenSize asked : cases) {
    const ScreenSize applied = capScreenSize(asked.cols, asked.rows);
    EXPECT_EQ(applied.rows, asked.rows) << asked.cols << "x" << asked.rows;
    EXPECT_LE(applied.cols, asked.cols) << asked.cols << "x" << asked.rows;
    EXPECT_LE(screenBytes(applied), kMaxScreenBytes) << asked.cols << "x" << asked.rows;
    // Narrowed no further than it had to be.
    if (applied.cols < asked.cols) {
      EXPECT_GT(screenBytes({static_cast<std::uint16_t>(applied.cols + 1), applied.rows}), kMaxScreenBytes)
          << asked.cols << "x" << asked.rows;
    }
  }
  EXPECT_EQ(capScreenSize(120, 40), (ScreenSize{120, 40}));
  EXPECT_LT(capScreenSize(4464, 1000).cols, 4464);
}

}  // namespace
}  // namespace orvane::session_host
