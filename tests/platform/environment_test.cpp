#include "platform/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/private_folder.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(EnvironmentFileTest, ReadsAssignmentsAsTheLoginEnvironmentDoes) {
  const std::string text =
      "# system-wide\n"
      "LANG=C.UTF-8\n"
      "PATH=\"/usr/local/sbin:/usr/local/bin:/usr/bin\"\n"
      "  export EDITOR='vi'\n"
      "PATHX=/nope\n"
      "#PATH=/commented\n"
      "EMPTY=\n"
      "UNQUOTED=\"half\n";
  EXPECT_EQ(environmentFileValue(text, "PATH"), "/usr/local/sbin:/usr/local/bin:/usr/bin");
  EXPECT_EQ(environmentFileValue(text, "EDITOR"), "vi");
  EXPECT_EQ(environmentFileValue(text, "EMPTY"), "");
  EXPECT_EQ(environmentFileValue(text, "UNQUOTED"), "\"half");
  EXPECT_EQ(environmentFileValue(text, "HOME"), std::nullopt);
  EXPECT_EQ(environmentFileValue("PATH=/a\nPATH=/b", "PATH"), "/b") << "the last assignment counts";
}

TEST(PrivateTempFolderTest, MakesANewPrivateFolderEachTime) {
  testing::TempDir dir;
  auto first = makePrivateTempFolder(dir.path(), "orvane-agent-asset-");
  auto second = makePrivateTempFolder(dir.path(), "orvane-agent-asset-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& folder : {*first, *second}) {
    EXPECT_EQ(folder.parent_path(), dir.path());
    EXPECT_TRUE(folder.filename().string().starts_with("orvane-agent-asset-"));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  const auto missing = makePrivateTempFolder(dir / "missing", "x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "mkdirtemp " + (dir / "missing" / "x-").string() + "*: no such file or directory");
}

}  // namespace
}  // namespace orvane::platform
