// One screen holds at most 64 MiB of cells, whatever size is asked for.

#include "session_host/screen_size.h"

#include <gtest/gtest.h>

#include "session_host/terminal_grid.h"

namespace orvane::session_host {
namespace {

TEST(ScreenSizeTest, NarrowsOnlyWhatWouldNotFit) {
  const struct {
    ScreenSize asked;
    ScreenSize applied;
  } cases[] = {
      {{120, 40}, {120, 40}},
      {{1118, 1000}, {1118, 1000}},
      {{4464, 1000}, {1118, 1000}},
      {{4464, 40}, {3106, 40}},
      {{4464, 0}, {3348, 0}},
      {{1, 1}, {1, 1}},
  };
  for (const auto& c : cases) {
    const ScreenSize applied = capScreenSize(c.asked.cols, c.asked.rows);
    EXPECT_EQ(applied, c.applied) << c.asked.cols << "x" << c.asked.rows;
    const std::size_t heldRows = 2 * std::max<std::size_t>(applied.rows, 1) + kScrollbackRows;
    EXPECT_LE(heldRows * applied.cols * sizeof(Cell), kMaxScreenBytes);
  }
}

}  // namespace
}  // namespace orvane::session_host
