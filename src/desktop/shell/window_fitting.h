#pragma once
// Fitting the main window into the work area of its monitor at start-up: a
// size no larger than what the work area leaves after the decorations and a
// margin (capped at 1320 × 860 logical pixels), centred, with a minimum size
// that never exceeds the usable area.

#include <cstdint>
#include <optional>

#include "desktop/appcontext/app_context.h"

namespace orvane::desktop {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// Physical pixels.
struct WorkArea {
  PhysicalPosition position;
  PhysicalSize size;
};

struct MonitorGeometry {
  double scaleFactor = 1;
  WorkArea workArea;
};

struct WindowGeometry {
  PhysicalSize inner;
  PhysicalSize outer;
  PhysicalPosition outerPosition;
};

struct WindowFit {
  LogicalSize minSize;
  PhysicalSize maxSize;
  // Set only where they differ from the window's current values.
  std::optional<PhysicalSize> innerSize;
  std::optional<PhysicalPosition> outerPosition;
};

// None when the scale factor is not positive and finite or the usable area
// comes out empty or infinite: the window then keeps its size and place.
std::optional<WindowFit> fitWindow(const MonitorGeometry& monitor, const WindowGeometry& window);

// What the fitting needs of the window and its monitor. Queries answer none
// when they fail; set requests are fire-and-forget.
class FittableWindow {
 public:
  virtual ~FittableWindow() = default;
  virtual std::optional<MonitorGeometry> currentMonitor() = 0;
  virtual std::optional<MonitorGeometry> primaryMonitor() = 0;
  virtual std::optional<WindowGeometry> geometry() = 0;
  virtual void setMinSize(LogicalSize size) = 0;
  virtual void setMaxSize(PhysicalSize size) = 0;
  virtual void setInnerSize(PhysicalSize size) = 0;
  virtual void setOuterPosition(PhysicalPosition position) = 0;
};

// Fits once; leaves the window alone when the monitor or the window cannot
// be read.
void keepWindowOnMonitor(FittableWindow& window);

}  // namespace orvane::desktop
