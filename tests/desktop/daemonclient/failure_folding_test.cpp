// Identical failures in a row: one record per window, carrying the count of
// those folded since the last one.

#include "desktop/daemonclient/failure_folding.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::desktop {
namespace {

TEST(FailureFoldingTest, FoldsWithinTheWindowAndCountsIntoTheNextRecord) {
  FailureFolding folding(1000, 2);
  const struct {
    std::string key;
    std::uint64_t at;
    std::optional<std::uint64_t> want;
  } steps[] = {
      {"a", 0, 0},           // first of its kind: written
      {"a", 10, std::nullopt},  // folded
      {"a", 999, std::nullopt},
      {"b", 500, 0},         // another failure keeps its own window
      {"a", 1000, 2},        // the window has passed: written with the count
      {"a", 1500, std::nullopt},
      {"a", 400, 1},         // a clock set back starts a new window
      {"c", 1600, 0},        // a third kind: the kind remembered longest ("a") is forgotten
      {"a", 1700, 0},
  };
  for (const auto& step : steps) EXPECT_EQ(folding.admit(step.key, step.at), step.want) << step.key << "@" << step.at;
}

}  // namespace
}  // namespace orvane::desktop
