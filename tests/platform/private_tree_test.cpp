// A folder made the user's alone, with what was already inside tightened.

#include "platform/private_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateTreeTest, MakesTheFolderAndTightensEverythingInsideButLinks) {
  testing::TempDir dir;
  const fs::path root = dir / "data" / "webview";
  ASSERT_TRUE(makePrivateTree(root));
  EXPECT_EQ(modeOf(root), 0700u);

  // What a library left with its default modes.
  fs::create_directories(root / "localstorage" / "deep");
  testing::writeFile(root / "localstorage" / "file.localstorage", "x");
  testing::writeFile(root / "localstorage" / "deep" / "journal", "y");
  testing::writeFile(dir / "outside", "z");
  fs::create_symlink(dir / "outside", root / "link");
  for (const auto& path : {root, root / "localstorage", root / "localstorage" / "deep"}) ::chmod(path.c_str(), 0755);
  for (const auto& path : {root / "localstorage" / "file.localstorage", root / "localstorage" / "deep" / "journal",
                           dir / "outside"}) {
    ::chmod(path.c_str(), 0644);
  }

  ASSERT_TRUE(makePrivateTree(root));
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root / "localstorage"), 0700u);
  EXPECT_EQ(modeOf(root / "localstorage" / "deep"), 0700u);
  EXPECT_EQ(modeOf(root / "localstorage" / "file.localstorage"), 0600u);
  EXPECT_EQ(modeOf(root / "localstorage" / "deep" / "journal"), 0600u);
  // A link's target outside is not the tree's to change.
  EXPECT_EQ(modeOf(dir / "outside"), 0644u);
}

TEST(PrivateTreeTest, FailsWhereAFileStandsInTheFoldersPlace) {
  testing::TempDir dir;
  testing::writeFile(dir / "taken", "");
  EXPECT_FALSE(makePrivateTree(dir / "taken"));
}

}  // namespace
}  // namespace orvane::platform
