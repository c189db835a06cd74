#pragma once
// The window operations that the page of window "main" may call (the names
// of appcontext/window_operations.h), as the shell carries them out. Every
// call must be made on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "desktop/shell/window_fitting.h"

namespace orvane::desktop {

struct MonitorInfo {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  WorkArea workArea;
  double scaleFactor = 1;
};

enum class WindowEventKind { Moved, Resized, ScaleChanged };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  // Moved: the new outer position.
  PhysicalPosition position;
  // Resized and ScaleChanged: the new inner size.
  PhysicalSize size;
  // ScaleChanged: the new factor.
  double scaleFactor = 1;
};

// A size or position in logical or physical pixels.
struct WindowSize {
  double width = 0;
  double height = 0;
  bool logical = true;
};
struct WindowPosition {
  double x = 0;
  double y = 0;
  bool logical = true;
};

enum class WindowTheme { Light, Dark };

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // Returns the subscription's id for unlisten.
  virtual std::uint64_t listen(WindowEventKind kind, std::function<void(const WindowEvent&)> handler) = 0;
  virtual void unlisten(std::uint64_t id) = 0;

  virtual Status center() = 0;
  // None when the window is on no monitor.
  virtual std::optional<MonitorInfo> currentMonitorInfo() = 0;
  virtual Result<PhysicalSize> innerSize() = 0;
  virtual Result<bool> isMaximized() = 0;
  virtual Result<bool> isMinimized() = 0;
  virtual Status maximize() = 0;
  virtual Result<PhysicalPosition> outerPosition() = 0;
  virtual Result<PhysicalSize> outerSize() = 0;
  virtual Result<double> scaleFactor() = 0;
  // None removes the page's limit. The page's minimum replaces the one the
  // start-up fitted (the portrait layout needs 320 × 480); without one the
  // start-up minimum holds.
  virtual Status setMaxSize(std::optional<WindowSize> size) = 0;
  virtual Status setMinSize(std::optional<WindowSize> size) = 0;
  virtual Status setPosition(WindowPosition position) = 0;
  virtual Status setSize(WindowSize size) = 0;
  // None follows the system's theme.
  virtual Status setTheme(std::optional<WindowTheme> theme) = 0;
  virtual Status unmaximize() = 0;
};

}  // namespace orvane::desktop
