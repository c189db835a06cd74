#include "platform/folders.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_info.h"
#include "support/scoped_env.h"

namespace orvane::platform {
namespace {

using testing::ScopedEnv;

struct FolderCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path (*folder)();
  std::string expected;
};

TEST(Folders, EnvironmentPrecedence) {
  const std::string fallbackRuntime = "/tmp/orvane-" + std::to_string(::getuid());
  const std::optional<std::string> unset;
  const FolderCase cases[] = {
      {"LOCALAPPDATA wins", {{"LOCALAPPDATA", "/a"}, {"XDG_DATA_HOME", "/b"}, {"HOME", "/h"}}, dataRoot, "/a"},
      {"blank LOCALAPPDATA ignored", {{"LOCALAPPDATA", " \t"}, {"XDG_DATA_HOME", "/b"}, {"HOME", "/h"}}, dataRoot, "/b"},
      {"XDG_DATA_HOME next", {{"LOCALAPPDATA", unset}, {"XDG_DATA_HOME", "/b"}, {"HOME", "/h"}}, dataRoot, "/b"},
      {"data under HOME", {{"LOCALAPPDATA", unset}, {"XDG_DATA_HOME", unset}, {"HOME", "/h"}}, dataRoot, "/h/.local/share"},
      {"empty XDG_DATA_HOME", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, dataRoot, "/h/.local/share"},
      {"XDG_CACHE_HOME", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, userCacheDir, "/c"},
      {"cache under HOME", {{"XDG_CACHE_HOME", unset}, {"HOME", "/h"}}, userCacheDir, "/h/.cache"},
      {"XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", "/r"}}, runtimeDir, "/r"},
      {"runtime fallback", {{"XDG_RUNTIME_DIR", unset}}, runtimeDir, fallbackRuntime},
      {"HOME", {{"HOME", "/h"}}, homeDir, "/h"},
  };
  for (const auto& c : cases) {
    const ScopedEnv env(c.env);
    EXPECT_EQ(c.folder().string(), c.expected) << c.name;
  }
}

TEST(Folders, AbsoluteDataRootIsNeverRelative) {
  const std::optional<std::string> unset;
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;  // empty: fails
  };
  const Case cases[] = {
      {"LOCALAPPDATA", {{"LOCALAPPDATA", "/a"}, {"HOME", "/h"}}, "/a"},
      {"blank LOCALAPPDATA", {{"LOCALAPPDATA", " "}, {"XDG_DATA_HOME", unset}, {"HOME", "/h"}}, "/h/.local/share"},
      {"relative LOCALAPPDATA", {{"LOCALAPPDATA", "rel"}, {"HOME", "/h"}}, ""},
      {"relative HOME", {{"LOCALAPPDATA", unset}, {"XDG_DATA_HOME", unset}, {"HOME", "h"}}, ""},
  };
  for (const auto& c : cases) {
    const ScopedEnv env(c.env);
    const auto root = absoluteDataRoot();
    if (c.expected.empty()) {
      EXPECT_FALSE(root) << c.name;
      if (!root) {
        EXPECT_NE(root.error().message().find("is not absolute"), std::string::npos) << c.name;
      }
    } else {
      EXPECT_EQ(root.value_or("").string(), c.expected) << c.name;
    }
  }
}

TEST(Folders, ExecutablePathIsThisProgram) {
  EXPECT_EQ(executablePath().filename().string(), "platform_folders_test");
  EXPECT_EQ(executableDir(), executablePath().parent_path());
}

TEST(PlatformInfo, OsVersionIsThreeNumbers) {
  const std::string version = osVersion();
  int major = -1, minor = -1, patch = -1;
  char rest = 0;
  EXPECT_EQ(std::sscanf(version.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &rest), 3) << version;
  EXPECT_GT(major, 0);
}

TEST(PlatformInfo, MachineIdIsTrimmed) {
  if (!std::ifstream("/etc/machine-id")) GTEST_SKIP() << "no /etc/machine-id";
  const std::string id = machineId();
  EXPECT_EQ(id.find_first_of(" \t\r\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::platform
