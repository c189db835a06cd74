#include "desktop/shell/window_theme_memory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

TEST(WindowThemeMemory, TheSavedThemeComesBackAndAnythingElseReadsAsNone) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  EXPECT_EQ(loadWindowTheme(data), std::nullopt);  // no folder, no file

  ASSERT_TRUE(saveWindowTheme(data, WindowTheme::Light));
  EXPECT_EQ(loadWindowTheme(data), WindowTheme::Light);
  ASSERT_TRUE(saveWindowTheme(data, WindowTheme::Dark));
  EXPECT_EQ(loadWindowTheme(data), WindowTheme::Dark);
  ASSERT_TRUE(saveWindowTheme(data, std::nullopt));
  EXPECT_EQ(loadWindowTheme(data), std::nullopt);

  for (const char* text : {"", "Light", "light\n", "blue"}) {
    std::ofstream(data / kWindowThemeFileName, std::ios::trunc) << text;
    EXPECT_EQ(loadWindowTheme(data), std::nullopt) << text;
  }
}

TEST(WindowThemeMemory, TheBackgroundIsThePagesOwnAndDarkByDefault) {
  const BackgroundColor light{0xf3 / 255.0, 0xf5 / 255.0, 0xf9 / 255.0};
  const BackgroundColor dark{0x17 / 255.0, 0x18 / 255.0, 0x1b / 255.0};
  EXPECT_EQ(windowBackgroundFor(WindowTheme::Light), light);
  EXPECT_EQ(windowBackgroundFor(WindowTheme::Dark), dark);
  EXPECT_EQ(windowBackgroundFor(std::nullopt), dark);
}

}  // namespace
}  // namespace orvane::desktop
