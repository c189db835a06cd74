#pragma once
// The shell's own window operations that the page of window "main" may call;
// every other window operation is refused.

#include <array>
#include <optional>
#include <string_view>

namespace orvane::desktop {

enum class WindowOperation {
  Listen,           // subscribe to a window event (moved, resized, scale changed)
  Unlisten,         // end such a subscription
  Center,
  CurrentMonitor,
  InnerSize,
  IsMaximized,
  IsMinimized,
  Maximize,
  OuterPosition,
  OuterSize,
  ScaleFactor,
  SetMaxSize,
  SetMinSize,
  SetPosition,
  SetSize,
  SetTheme,
  Unmaximize,
};

// The names the page uses, in the order above: window events through
// listen/unlisten, the others through the shell's window(operation, args).
inline constexpr std::array<std::string_view, 17> kWindowOperationNames = {
    "listen",         "unlisten",    "center",       "current_monitor", "inner_size",   "is_maximized",
    "is_minimized",   "maximize",    "outer_position", "outer_size",    "scale_factor", "set_max_size",
    "set_min_size",   "set_position", "set_size",    "set_theme",       "unmaximize",
};

std::optional<WindowOperation> windowOperationNamed(std::string_view name);
std::string_view nameOf(WindowOperation operation);

}  // namespace orvane::desktop
