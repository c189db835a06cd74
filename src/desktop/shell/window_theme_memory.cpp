#include "desktop/shell/window_theme_memory.h"

#include <string>

#include "platform/files.h"

namespace orvane::desktop {
namespace {

// The page's "--bg" of each palette.
constexpr BackgroundColor kLightBackground{0xf3 / 255.0, 0xf5 / 255.0, 0xf9 / 255.0};
constexpr BackgroundColor kDarkBackground{0x17 / 255.0, 0x18 / 255.0, 0x1b / 255.0};

std::filesystem::path themeFile(const std::filesystem::path& dataDirectory) {
  return dataDirectory / kWindowThemeFileName;
}

}  // namespace

BackgroundColor windowBackgroundFor(std::optional<WindowTheme> theme) {
  return theme == WindowTheme::Light ? kLightBackground : kDarkBackground;
}

std::optional<WindowTheme> loadWindowTheme(const std::filesystem::path& dataDirectory) {
  const auto text = platform::readFile(themeFile(dataDirectory));
  if (!text) return std::nullopt;
  if (*text == "light") return WindowTheme::Light;
  if (*text == "dark") return WindowTheme::Dark;
  return std::nullopt;
}

Status saveWindowTheme(const std::filesystem::path& dataDirectory, std::optional<WindowTheme> theme) {
  const auto file = themeFile(dataDirectory);
  if (!theme) {
    platform::removeFile(file);
    return {};
  }
  if (auto made = platform::ensureDir(dataDirectory); !made) return made;
  return platform::writeFileAtomic(file, *theme == WindowTheme::Light ? "light" : "dark");
}

}  // namespace orvane::desktop
