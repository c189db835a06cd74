#include "desktop/shell/window_fitting.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace orvane::desktop {
namespace {

struct FitCase {
  const char* name;
  MonitorGeometry monitor;
  WindowGeometry window;
  LogicalSize minSize;
  PhysicalSize maxSize;
  PhysicalSize innerSize;
  PhysicalPosition position;
};

// Decorations of 16 × 39 unless a case says otherwise.
WindowGeometry decorated(PhysicalSize inner = {1360, 860}, PhysicalPosition at = {0, 0}) {
  return {inner, {inner.width + 16, inner.height + 39}, at};
}

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class WindowFittingTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowFittingTable, FitsAndCentresInTheWorkArea) {
  const FitCase& c = GetParam();
  const auto fit = fitWindow(c.monitor, c.window);
  ASSERT_TRUE(fit);
  EXPECT_DOUBLE_EQ(fit->minSize.width, c.minSize.width);
  EXPECT_NEAR(fit->minSize.height, c.minSize.height, 1e-9);
  EXPECT_EQ(fit->maxSize, c.maxSize);
  EXPECT_EQ(fit->innerSize.value_or(c.window.inner), c.innerSize);
  EXPECT_EQ(fit->outerPosition.value_or(c.window.outerPosition), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFittingTable,
    ::testing::Values(
        FitCase{"LargeMonitor", {1.0, {{0, 0}, {1920, 1040}}}, decorated(), {800, 520}, {1904, 1001}, {1320, 860}, {292, 70}},
        FitCase{"SmallLaptop", {1.0, {{0, 0}, {1366, 728}}}, decorated(), {800, 520}, {1350, 689}, {1302, 634}, {24, 27}},
        // Below the minimum caps: the minimum is the usable area itself, so
        // the window always fits. 784 × 561 available, margins 31.36 × 44.88.
        FitCase{"BelowTheCaps", {1.0, {{0, 0}, {800, 600}}}, decorated(), {752.64, 516.12}, {784, 561}, {753, 516}, {15, 22}},
        // A second monitor to the left: the place stays inside its area.
        FitCase{"NegativeX", {1.0, {{-1920, 0}, {1920, 1040}}}, decorated(), {800, 520}, {1904, 1001}, {1320, 860}, {-1628, 70}},
        // Scale 2: caps and margins are logical, sizes physical.
        FitCase{"ScaleTwo", {2.0, {{0, 0}, {3840, 2080}}}, decorated({2720, 1720}), {800, 520}, {3824, 2041}, {2640, 1720}, {592, 160}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowFitting, UnusableScaleFactorLeavesTheWindowAlone) {
  for (const double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(fitWindow({scale, {{0, 0}, {1920, 1040}}}, decorated())) << scale;
  }
}

TEST(WindowFitting, NoChangeRequestedWhereTheWindowAlreadyIs) {
  const auto fit = fitWindow({1.0, {{0, 0}, {1920, 1040}}}, decorated({1320, 860}, {292, 70}));
  ASSERT_TRUE(fit);
  EXPECT_FALSE(fit->innerSize);
  EXPECT_FALSE(fit->outerPosition);
}

// Records what the fitting asks of a window.
class RecordingWindow : public FittableWindow {
 public:
  std::optional<MonitorGeometry> current;
  std::optional<MonitorGeometry> primary;
  std::optional<WindowGeometry> window = decorated();
  std::vector<std::string> calls;

  std::optional<MonitorGeometry> currentMonitor() override { return current; }
  std::optional<MonitorGeometry> primaryMonitor() override { return primary; }
  std::optional<WindowGeometry> geometry() override { return window; }
  void setMinSize(LogicalSize) override { calls.push_back("min"); }
  void setMaxSize(PhysicalSize) override { calls.push_back("max"); }
  void setInnerSize(PhysicalSize size) override {
    calls.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  void setOuterPosition(PhysicalPosition at) override {
    calls.push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y));
  }
};

TEST(KeepWindowOnMonitor, FallsBackToThePrimaryMonitorAndStopsWithoutOne) {
  RecordingWindow window;
  keepWindowOnMonitor(window);
  EXPECT_TRUE(window.calls.empty());

  window.primary = MonitorGeometry{1.0, {{0, 0}, {1920, 1040}}};
  keepWindowOnMonitor(window);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"min", "max", "size 1320x860", "move 292,70"}));
}

TEST(KeepWindowOnMonitor, UnreadableWindowIsLeftAlone) {
  RecordingWindow window;
  window.current = MonitorGeometry{1.0, {{0, 0}, {1920, 1040}}};
  window.window.reset();
  keepWindowOnMonitor(window);
  EXPECT_TRUE(window.calls.empty());
}

}  // namespace
}  // namespace orvane::desktop
