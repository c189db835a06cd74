// The working directory of a session: a requested folder is created and
// answered in canonical form; none requested gives a fresh workspace under
// the home folder; a relative one is refused with nothing created.

#include "desktop/sessions/working_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceName, ByteModuloThirtyOne) {
  EXPECT_EQ(workspaceNameAlphabet(std::string("\x00\x1e\x1f\xff", 4)), "a9a" + std::string(1, kWorkspaceAlphabet[255 % 31]));
  EXPECT_EQ(workspaceNameAlphabet(""), "");
}

class WorkingDirectoryTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv env{{{"HOME", (dir / "home").string()}}};

  static bool isWorkspaceName(const std::string& name) {
    return name.size() == 16 && name.find_first_not_of(kWorkspaceAlphabet) == std::string::npos;
  }
};

TEST_F(WorkingDirectoryTest, RequestedFolders) {
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  const fs::path canonicalDir = fs::canonical(dir.path());
  const struct {
    std::optional<std::string> requested;
    std::string expected;  // the answer, or the refusal
    bool ok;
  } cases[] = {
      {(dir / "new" / "deep").string(), (canonicalDir / "new" / "deep").string(), true},
      {(dir / "link").string(), (canonicalDir / "real").string(), true},
      {(dir / "real" / ".." / "real").string(), (canonicalDir / "real").string(), true},
      {"relative/folder", "工作目录必须使用绝对路径", false},
      {" " + (dir / "spaced").string(), "工作目录必须使用绝对路径", false},
  };
  for (const auto& c : cases) {
    auto folder = defaultWorkspaceDirectory(c.requested);
    ASSERT_EQ(folder.has_value(), c.ok) << *c.requested;
    EXPECT_EQ(c.ok ? *folder : folder.error().message(), c.expected);
  }
  EXPECT_TRUE(fs::is_directory(dir / "new" / "deep"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(WorkingDirectoryTest, FileInTheWayCannotBeCreated) {
  testing::writeFile(dir / "file", "x");
  auto folder = defaultWorkspaceDirectory((dir / "file" / "sub").string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().starts_with("无法创建默认工作目录：")) << folder.error().message();
}

TEST_F(WorkingDirectoryTest, BlankRequestsGiveNewWorkspacesUnderHome) {
  const fs::path base = dir / "home" / "Orvane" / "workspace";
  for (const std::optional<std::string>& requested : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto first = defaultWorkspaceDirectory(requested);
    auto second = defaultWorkspaceDirectory(requested);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const std::string& folder : {*first, *second}) {
      EXPECT_EQ(fs::path(folder).parent_path(), base);
      EXPECT_TRUE(isWorkspaceName(fs::path(folder).filename().string())) << folder;
      EXPECT_TRUE(fs::is_directory(folder));
    }
  }
}

TEST_F(WorkingDirectoryTest, WithoutHomeTheCurrentFolderIsTheBase) {
  testing::ScopedEnv unset{{{"HOME", std::nullopt}}};
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto folder = defaultWorkspaceDirectory(std::nullopt);
  fs::current_path(previous);
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(*folder).parent_path(), fs::canonical(dir.path()) / "Orvane" / "workspace");
}

TEST_F(WorkingDirectoryTest, PickerStartFolderAndPickedText) {
  testing::writeFile(dir / "file", "x");
  EXPECT_EQ(pickerStartFolder(dir.path().string()), dir.path());
  EXPECT_EQ(pickerStartFolder((dir / "file").string()), std::nullopt);
  EXPECT_EQ(pickerStartFolder("relative"), std::nullopt);
  EXPECT_EQ(pickerStartFolder("   "), std::nullopt);
  EXPECT_EQ(pickerStartFolder(" " + dir.path().string()), std::nullopt);
  EXPECT_EQ(pickedFolderText(dir / "missing\xff"), (dir / "missing").string() + "\xef\xbf\xbd");
  fs::create_symlink(dir.path(), dir / "link");
  EXPECT_EQ(pickedFolderText(dir / "link"), fs::canonical(dir.path()).string());
}

}  // namespace
}  // namespace orvane::desktop
