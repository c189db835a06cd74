#include "platform/executable_search.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

void makeFile(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  testing::writeFile(path, "#!/bin/sh\n");
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LookPath, Table) {
  testing::TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  makeFile(dir / "a" / "tool", false);          // not executable
  fs::create_directories(dir / "b" / "tool");   // a folder
  makeFile(dir / "c" / "tool", true);
  makeFile(dir / "a" / "other", true);

  const struct {
    const char* name;
    std::string searchPath;
    std::string found;  // empty: an error
    const char* error;
  } cases[] = {
      {"tool", a + ":" + b + ":" + c, c + "/tool", nullptr},
      {"other", a + ":" + c, a + "/other", nullptr},
      {"tool", a + ":" + b, "", "exec: \"tool\": executable file not found in $PATH"},
      {"tool", "", "", "exec: \"tool\": executable file not found in $PATH"},
      {"./x/tool", a, "./x/tool", nullptr},  // a path is used as it is
      {"", a, "", "exec: no command"},
  };
  for (const auto& t : cases) {
    const auto found = lookPath(t.name, t.searchPath);
    if (t.error == nullptr) {
      ASSERT_TRUE(found) << t.name << ": " << found.error().message();
      EXPECT_EQ(*found, t.found);
    } else {
      ASSERT_FALSE(found) << t.name << " in " << t.searchPath;
      EXPECT_EQ(found.error().message(), t.error);
    }
  }
}

TEST(LookPath, HitRelativeToTheWorkingFolderIsRefused) {
  testing::TempDir dir;
  makeFile(dir / "tool", true);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const char* searchPath : {":/nonexistent", "/nonexistent:", "."}) {
    const auto found = lookPath("tool", searchPath);
    ASSERT_FALSE(found) << searchPath;
    EXPECT_EQ(found.error().message(), "exec: \"tool\": cannot run executable found relative to current directory");
  }
}

}  // namespace
}  // namespace orvane::platform
