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

namespace orvane::platform {
namespace {

// Sets (or, with nullopt, unsets) variables for one case and restores them.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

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
