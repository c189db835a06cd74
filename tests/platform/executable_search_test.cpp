#include "platform/executable_search.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <vector>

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

TEST(ProgramsOnPath, AgreesWithLookPath) {
  testing::TempDir dir;
  makeFile(dir / "a" / "tool", false);
  fs::create_directories(dir / "b" / "tool");
  makeFile(dir / "c" / "tool", true);
  makeFile(dir / "a" / "other", true);
  makeFile(dir / "rel", true);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const std::string searchPath = (dir / "a").string() + "::.:" + (dir / "b").string() + ":" + (dir / "c").string();
  const std::vector<std::string_view> names = {"tool", "other", "rel", "missing", "a/tool", ""};
  const std::vector<bool> found = programsOnPath(names, searchPath);
  ASSERT_EQ(found.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name with a folder is no program name; lookPath takes it as a path.
    const bool expected = names[i].find('/') == std::string_view::npos && lookPath(names[i], searchPath).has_value();
    EXPECT_EQ(found[i], expected) << names[i];
  }
}

TEST(ProgramsOnPath, CachedAnswersFollowInstallsAndRemovals) {
  testing::TempDir dir;
  const char* saved = std::getenv("PATH");
  const std::string before = saved != nullptr ? saved : "";
  ASSERT_EQ(::setenv("PATH", (dir / "bin").string().c_str(), 1), 0);
  ProgramsOnPathCache cache;
  const std::vector<std::string_view> names = {"tool"};
  EXPECT_EQ(cache.find(names), std::vector<bool>{false});
  makeFile(dir / "bin" / "tool", true);
  EXPECT_EQ(cache.find(names), std::vector<bool>{true});
  EXPECT_EQ(cache.find(names), std::vector<bool>{true});
  fs::remove(dir / "bin" / "tool");
  EXPECT_EQ(cache.find(names), std::vector<bool>{false});
  // Another search path is another answer.
  makeFile(dir / "other" / "tool", true);
  ASSERT_EQ(::setenv("PATH", (dir / "other").string().c_str(), 1), 0);
  EXPECT_EQ(cache.find(names), std::vector<bool>{true});
  ::setenv("PATH", before.c_str(), 1);
}

}  // namespace
}  // namespace orvane::platform
