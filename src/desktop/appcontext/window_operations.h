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

// The names the page uses, in the order above.
inline constexpr std::array<std::string_view, 17> kWindowOperationNames = {
    "listen",     "unlisten",    "center",      "currentMonitor", "innerSize", "isMaximized",
    "isMinimized", "maximize",   "outerPosition", "outerSize",    "scaleFactor", "setMaxSize",
    "setMinSize", "setPosition", "setSize",     "setTheme",       "unmaximize",
};

std::optional<WindowOperation> windowOperationNamed(std::string_view name);
std::string_view nameOf(WindowOperation operation);

}  // namespace orvane::desktop
