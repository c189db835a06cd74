#include "desktop/shell/single_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  testing::TempDir dir;
  const fs::path lockFile = dir / "Orvane-Desktop.lock";
  auto first = ensureSingleInstanceAt(lockFile);
  ASSERT_TRUE(first) << first.error().message();

  auto second = ensureSingleInstanceAt(lockFile);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kSecondInstance);

  first = SingleInstanceLock{};
  EXPECT_TRUE(ensureSingleInstanceAt(lockFile));
}

TEST(SingleInstance, LockInTheUsersRuntimeFolder) {
  testing::TempDir dir;
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  auto held = ensureSingleInstance();
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_TRUE(fs::exists(runtime / "orvane" / "Orvane-Desktop.lock"));
  EXPECT_EQ(fs::status(runtime / "orvane").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ensureSingleInstance().error().message(), kSecondInstance);
}

TEST(SingleInstance, FolderOpenToOthersIsRefusedWithTheSystemCode) {
  testing::TempDir dir;
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime / "orvane");
  fs::permissions(runtime / "orvane", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  auto held = ensureSingleInstance();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), "无法创建 Desktop 单实例锁（系统错误 13）");
}

}  // namespace
}  // namespace orvane::desktop
