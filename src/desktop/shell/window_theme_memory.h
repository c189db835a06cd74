#pragma once
// The window's theme across starts: the page tells the window its theme
// (`set_theme`), the desktop keeps the last one in "window-theme" in the data
// directory, and the next start paints the web view in that theme's
// background before the page has drawn anything (no white flash).

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "desktop/shell/window_control.h"

namespace orvane::desktop {

inline constexpr std::string_view kWindowThemeFileName = "window-theme";

// A colour with channels from 0 to 1.
struct BackgroundColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  friend bool operator==(const BackgroundColor&, const BackgroundColor&) = default;
};

// The page's own background of the theme: light, or dark (the page's default,
// also when nothing was saved or the system's choice is followed).
BackgroundColor windowBackgroundFor(std::optional<WindowTheme> theme);

// The saved theme; none when the file is missing, unreadable or holds
// anything but "light" or "dark".
std::optional<WindowTheme> loadWindowTheme(const std::filesystem::path& dataDirectory);

// Saves the theme ("light" or "dark"; following the system removes the file).
Status saveWindowTheme(const std::filesystem::path& dataDirectory, std::optional<WindowTheme> theme);

}  // namespace orvane::desktop
