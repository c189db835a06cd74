// Configuration-file batches in a temporary home: results, backups, the
// first failure ending the batch, links refused, a failed rename.

#include "desktop/agentconfig/config_file_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

RuntimeConfigFileOperation op(std::string operation, std::string pathTemplate, std::string content = "",
                              std::optional<std::uint32_t> mode = std::nullopt) {
  return {"logical/" + pathTemplate, std::move(pathTemplate), std::move(operation), std::move(content), mode,
          std::nullopt};
}

std::vector<fs::path> folderEntries(const fs::path& dir) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path().filename());
  std::sort(entries.begin(), entries.end());
  return entries;
}

class ConfigFileOperations : public ::testing::Test {
 protected:
  ConfigFileOperations() { fs::create_directories(agentDir()); }

  fs::path home() const { return dir_ / "home"; }
  fs::path agentDir() const { return home() / ".agent"; }

  Result<json::Value> apply(const std::vector<RuntimeConfigFileOperation>& files,
                            std::vector<std::string> roots = {"~/.agent"}) {
    return applyRuntimeConfigFiles(files, {}, roots, {[](std::string_view) { return std::nullopt; },
                                                      [this] { return std::optional<fs::path>(home()); }},
                                   hooks_);
  }

  testing::TempDir dir_;
  ConfigFileHooks hooks_ = systemConfigFileHooks();
};

TEST_F(ConfigFileOperations, NewReplacedAndDeletedFiles) {
  testing::writeFile(agentDir() / "old.json", "old");
  testing::writeFile(agentDir() / "gone.json", "gone");
  testing::writeFile(agentDir() / "same.json", "same");
  RuntimeConfigFileOperation replaced = op(" Write ", "~/.agent/old.json", "new");
  replaced.variables = json::Value{{"k", 1}};
  auto result = apply({op("copy", "${HOME}/.agent/sub/new.json", "created"), replaced,
                       op("DELETE", "~/.agent/gone.json", "ignored", 999), op("write", "~/.agent/same.json", "same"),
                       op("delete", "~/.agent/never.json"), op("write-if-missing", "~/.agent/old.json", "x"),
                       op("write-if-missing", "~/.agent/fresh.json", "fresh", 644)});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->size(), 7u);

  const json::Value& created = (*result)[0];
  EXPECT_EQ(created.dump(), json::Value({{"backup", nullptr},
                                         {"changed", true},
                                         {"logicalPath", "logical/${HOME}/.agent/sub/new.json"},
                                         {"operation", "copy"},
                                         {"path", (agentDir() / "sub" / "new.json").string()},
                                         {"variables", nullptr}})
                                .dump());
  EXPECT_EQ(testing::readFile(agentDir() / "sub" / "new.json"), "created");
  struct stat st {};
  ASSERT_EQ(::stat((agentDir() / "sub" / "new.json").c_str(), &st), 0);
  // A new file without a mode of its own: what open(…, 0666) gives.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~umask);

  EXPECT_EQ((*result)[1]["operation"], "write");
  EXPECT_EQ((*result)[1]["changed"], true);
  EXPECT_EQ((*result)[1]["variables"], json::Value({{"k", 1}}));
  const std::string backup = (*result)[1]["backup"].get<std::string>();
  EXPECT_TRUE(std::regex_match(backup, std::regex(".*/old\\.json\\.backup-[0-9]{19,}"))) << backup;
  EXPECT_EQ(testing::readFile(backup), "old");
  EXPECT_EQ(testing::readFile(agentDir() / "old.json"), "new");

  EXPECT_EQ((*result)[2]["changed"], true);
  EXPECT_EQ(testing::readFile((*result)[2]["backup"].get<std::string>()), "gone");
  EXPECT_FALSE(fs::exists(agentDir() / "gone.json"));

  for (const std::size_t unchanged : {3, 4, 5}) {
    EXPECT_EQ((*result)[unchanged]["changed"], false) << unchanged;
    EXPECT_TRUE((*result)[unchanged]["backup"].is_null()) << unchanged;
  }
  EXPECT_EQ(testing::readFile(agentDir() / "old.json"), "new");
  EXPECT_EQ((*result)[6]["changed"], true);
  ASSERT_EQ(::stat((agentDir() / "fresh.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // No temporary file is left anywhere.
  for (const auto& entry : fs::recursive_directory_iterator(agentDir()))
    EXPECT_EQ(entry.path().filename().string().find(".orvane-config-"), std::string::npos) << entry.path();
  EXPECT_EQ(apply({}, {}).value(), json::Value::array());
}

// A rewritten file keeps what the user gave it; so does its backup.
TEST_F(ConfigFileOperations, RewrittenFilesKeepTheirModeAndOwner) {
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::optional<std::uint32_t> requested;  // a mode the operation names
  };
  const Case cases[] = {
      {"run.sh", 0755, 0, std::nullopt}, {"ro.json", 0444, 0, 600}, {"c.toml", 0644, 4242, std::nullopt}};
  for (const Case& c : cases) {
    const fs::path path = agentDir() / c.name;
    testing::writeFile(path, "old");
    fs::permissions(path, fs::perms(c.mode));
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0) << "the suite runs as root";
    auto result = apply({op("write", "~/.agent/" + c.name, "new", c.requested)});
    ASSERT_TRUE(result) << result.error().message();
    for (const fs::path& written : {path, fs::path((*result)[0]["backup"].get<std::string>())}) {
      struct stat st {};
      ASSERT_EQ(::stat(written.c_str(), &st), 0) << written;
      EXPECT_EQ(st.st_mode & 07777, c.mode) << written;
      EXPECT_EQ(st.st_uid, c.owner) << written;
    }
    EXPECT_EQ(testing::readFile(path), "new");
  }
}

TEST_F(ConfigFileOperations, TheFirstFailureEndsTheBatchAndKeepsWhatWasWritten) {
  auto result = apply({op("write", "~/.agent/a.json", "a"), op("write", "~/.elsewhere/b.json", "b"),
                       op("write", "~/.agent/c.json", "c")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "配置文件路径不在服务端声明的允许目录内：~/.elsewhere/b.json");
  EXPECT_EQ(testing::readFile(agentDir() / "a.json"), "a");
  EXPECT_FALSE(fs::exists(agentDir() / "c.json"));

  EXPECT_EQ(apply({op("move", "~/.agent/a.json")}).error().message(), "不支持的配置文件操作：move");
  fs::create_directories(agentDir() / "folder");
  EXPECT_TRUE(apply({op("delete", "~/.agent/folder")}).error().message().starts_with("备份配置文件失败："));
  EXPECT_TRUE(fs::is_directory(agentDir() / "folder"));
}

TEST_F(ConfigFileOperations, AnAgentFolderThatIsALinkIsRefusedAndNothingIsWritten) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", home() / ".linked");
  auto result = apply({op("write", "~/.linked/a.json", "a")}, {"~/.linked"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "配置文件路径不能经过符号链接：" + (home() / ".linked").string());
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

TEST_F(ConfigFileOperations, AFailedRenameLeavesTheOriginalAndNoTemporaryFile) {
  testing::writeFile(agentDir() / "a.json", "original");
  hooks_.rename = [](const fs::path& from, const fs::path&) -> Status {
    return fail("rename " + from.string() + ": input/output error");
  };
  auto result = apply({op("write", "~/.agent/a.json", "new")});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("替换配置文件失败：rename ")) << result.error().message();
  EXPECT_EQ(testing::readFile(agentDir() / "a.json"), "original");
  const auto entries = folderEntries(agentDir());
  ASSERT_EQ(entries.size(), 2u);  // the file and its backup
  EXPECT_EQ(entries[0], "a.json");
  EXPECT_TRUE(entries[1].string().starts_with("a.json.backup-"));
}

TEST(ConfigFileMode, OctalDigitsAndRange) {
  struct Case {
    std::uint32_t mode;
    std::optional<std::uint32_t> bits;
    std::string_view refusal;
  };
  const Case cases[] = {
      {644, 0644, ""},
      {600, 0600, ""},
      {777, 0777, ""},
      {0, 0, ""},
      {8, std::nullopt, "配置文件权限无效：8，请使用八进制权限，例如 600 或 644"},
      {19, std::nullopt, "配置文件权限无效：19，请使用八进制权限，例如 600 或 644"},
      {800, std::nullopt, "配置文件权限无效：800，请使用八进制权限，例如 600 或 644"},
      {1000, std::nullopt, "配置文件权限超出允许范围：1000"},
      {7777, std::nullopt, "配置文件权限超出允许范围：7777"},
  };
  for (const Case& c : cases) {
    auto bits = configFileMode(c.mode);
    if (c.bits) {
      EXPECT_EQ(bits.value(), *c.bits) << c.mode;
    } else {
      EXPECT_EQ(bits.error().message(), c.refusal) << c.mode;
    }
  }
}

}  // namespace
}  // namespace orvane::desktop
