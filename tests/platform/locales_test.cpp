// Which locales a session may be given.

#include "platform/locales.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(Utf8LocaleInstalled, OnlyLoadableUtf8Locales) {
  EXPECT_TRUE(utf8LocaleInstalled("C.UTF-8"));
  EXPECT_TRUE(utf8LocaleInstalled("C.utf8"));
  EXPECT_FALSE(utf8LocaleInstalled("C"));
  EXPECT_FALSE(utf8LocaleInstalled("POSIX"));
  EXPECT_FALSE(utf8LocaleInstalled("xx_NOWHERE.UTF-8"));
  EXPECT_FALSE(utf8LocaleInstalled(""));
}

TEST(Utf8LocaleInstalled, AMachineWhoseOnlyUtf8LocaleIsCUtf8) {
  // LOCPATH names an empty folder: nothing but the built-in locales loads.
  testing::TempDir dir;
  const testing::ScopedEnv locales("LOCPATH", dir.path().c_str());
  EXPECT_FALSE(utf8LocaleInstalled("en_US.UTF-8"));
  EXPECT_TRUE(utf8LocaleInstalled("C.UTF-8"));
}

}  // namespace
}  // namespace orvane::platform
