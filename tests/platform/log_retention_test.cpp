#include "platform/log_retention.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::TempDir;
using SysClock = std::chrono::system_clock;

void setModified(const fs::path& path, SysClock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  const timespec times[2] = {ts, ts};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LogRetention, RemovesOnlyOldLogFilesAtTopLevel) {
  const TempDir dir;
  // Whole microseconds, so the stored time is exact on any file system.
  const auto now = SysClock::time_point(std::chrono::floor<std::chrono::microseconds>(SysClock::now().time_since_epoch()));
  const auto day = 24h;

  struct Case {
    std::string name;
    bool folder;
    SysClock::duration age;
    bool removed;
  };
  const Case cases[] = {
      {"old.log", false, 15 * day, true},
      {"UPPER.LOG", false, 15 * day, true},
      {"Mixed.Log", false, 14 * day + 1us, true},
      {"exactly.log", false, 14 * day, false},
      {"young.log", false, 1 * day, false},
      {"future.log", false, -1 * day, false},
      {"old.txt", false, 30 * day, false},
      {"log", false, 30 * day, false},
      {"x.log.bak", false, 30 * day, false},
      {"folder.log", true, 30 * day, false},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    if (c.folder) {
      fs::create_directory(path);
    } else {
      testing::writeFile(path, "x");
    }
    setModified(path, now - c.age);
  }
  fs::create_directory(dir / "sub");
  testing::writeFile(dir / "sub" / "nested.log", "x");
  setModified(dir / "sub" / "nested.log", now - 30 * day);

  cleanupLogDirectory(dir.path(), now);

  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "sub" / "nested.log"));
}

TEST(LogRetention, MissingFolderIsIgnored) {
  const TempDir dir;
  cleanupLogDirectory(dir / "missing", SysClock::now());
  testing::writeFile(dir / "file.log", "x");
  cleanupLogDirectory(dir / "file.log", SysClock::now() + 30 * 24h);  // not a folder
  EXPECT_TRUE(fs::exists(dir / "file.log"));
}

}  // namespace
}  // namespace orvane::platform
