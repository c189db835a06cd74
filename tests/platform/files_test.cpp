#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(WriteFileAtomic, CreatesAndReplacesWithRequestedMode) {
  const TempDir dir;
  const fs::path target = dir / "tasks.json";
  ASSERT_TRUE(writeFileAtomic(target, "first"));
  EXPECT_EQ(readFile(target).value(), "first");
  EXPECT_EQ(modeOf(target), 0600u);

  ASSERT_TRUE(writeFileAtomic(target, "second, longer", 0640 & ~0027u));
  EXPECT_EQ(readFile(target).value(), "second, longer");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"tasks.json"});

  ASSERT_TRUE(writeFileAtomic(target, ""));
  EXPECT_EQ(readFile(target).value(), "");
}

TEST(WriteFileAtomic, LeavesNoTemporaryFileOnFailure) {
  const TempDir dir;
  const fs::path target = dir / "state";
  fs::create_directory(target);
  fs::create_directory(target / "inside");  // a non-empty folder cannot be renamed over

  const auto written = writeFileAtomic(target, "data");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().starts_with("rename ")) << written.error().message();
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"state"});

  const auto missing = writeFileAtomic(dir / "no-such-folder" / "x", "data");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().isNotExist());
}

TEST(WriteFileAtomic, ReadOnlyFolderFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  testing::writeFile(locked / "keep", "old");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const auto written = writeFileAtomic(locked / "keep", "new");
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().starts_with("open ")) << written.error().message();
  EXPECT_EQ(names(locked), std::vector<std::string>{"keep"});
  EXPECT_EQ(readFile(locked / "keep").value(), "old");
}

TEST(CreateFileAtomic, PublishesOnlyWhileTheTargetIsAbsent) {
  const TempDir dir;
  const fs::path target = dir / "identity.json";
  ASSERT_TRUE(createFileAtomic(target, "first"));
  EXPECT_EQ(readFile(target).value(), "first");
  EXPECT_EQ(modeOf(target), 0600u);

  const auto second = createFileAtomic(target, "second");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().isErrno(EEXIST));
  EXPECT_EQ(readFile(target).value(), "first");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"identity.json"});
}

TEST(ReplaceFile, RenamesOntoTargetOrIntoPlace) {
  const TempDir dir;
  testing::writeFile(dir / "tmp1", "one");
  ASSERT_TRUE(replaceFile(dir / "tmp1", dir / "target"));
  testing::writeFile(dir / "tmp2", "two");
  ASSERT_TRUE(replaceFile(dir / "tmp2", dir / "target"));
  EXPECT_EQ(readFile(dir / "target").value(), "two");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"target"});
}

TEST(ReplaceFile, RemovesATargetThatBlocksTheRename) {
  const TempDir dir;
  fs::create_directory(dir / "target");  // empty: rename fails, removal succeeds
  testing::writeFile(dir / "tmp", "data");
  ASSERT_TRUE(replaceFile(dir / "tmp", dir / "target"));
  EXPECT_EQ(readFile(dir / "target").value(), "data");
}

TEST(ReplaceFile, TargetThatCannotBeRemovedKeepsTemporaryFile) {
  const TempDir dir;
  fs::create_directories(dir / "target" / "busy");
  testing::writeFile(dir / "tmp", "data");
  const auto replaced = replaceFile(dir / "tmp", dir / "target");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "remove " + (dir / "target").string() + ": directory not empty");
  EXPECT_EQ(readFile(dir / "tmp").value(), "data");
  EXPECT_TRUE(fs::is_directory(dir / "target" / "busy"));
}

TEST(ReplaceFile, MissingTemporaryFileIsTheSecondRenamesError) {
  const TempDir dir;
  const auto replaced = replaceFile(dir / "tmp", dir / "target");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(),
            "rename " + (dir / "tmp").string() + " " + (dir / "target").string() + ": no such file or directory");
  EXPECT_TRUE(replaced.error().isNotExist());
}

TEST(ReadFile, ErrorsHavePathErrorForm) {
  const TempDir dir;
  const auto missing = readFile(dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope").string() + ": no such file or directory");
  EXPECT_TRUE(missing.error().isNotExist());

  const auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir.path().string() + ": is a directory");

  const std::string big(200000, 'x');
  testing::writeFile(dir / "big", big);
  EXPECT_EQ(readFile(dir / "big").value(), big);
}

TEST(EnsureDir, CreatesParentsWithModeAndRefusesFiles) {
  const TempDir dir;
  const fs::path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(ensureDir(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_TRUE(ensureDir(deep));

  testing::writeFile(dir / "file", "x");
  const auto onFile = ensureDir(dir / "file");
  ASSERT_FALSE(onFile.has_value());
  EXPECT_EQ(onFile.error().message(), "mkdir " + (dir / "file").string() + ": not a directory");
  EXPECT_FALSE(ensureDir(dir / "file" / "sub").has_value());
}

}  // namespace
}  // namespace orvane::platform
