// Reading and replacing configuration files: path checks, backups, the
// atomic replacement and what each failure leaves behind.

#include "agent/agentconfig/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orvane::agentconfig {
namespace {

namespace fs = std::filesystem;
using orvane::testing::readFile;
using orvane::testing::TempDir;
using orvane::testing::writeFile;

const auto kStamp = std::chrono::system_clock::time_point(std::chrono::seconds(1766000000)) +
                    std::chrono::nanoseconds(120000000);
const WallClock kClock = [] { return kStamp; };

unsigned permissions(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Names in the folder other than the ones a test expects.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* out;  // null: refused with `message`
    const char* message;
  };
  const Case cases[] = {
      {"", nullptr, "config path is required"},
      {"  \t", nullptr, "config path is required"},
      {".", nullptr, "config path is required"},
      {"a/..", nullptr, "config path is required"},
      {"//server/share/x.json", nullptr, "UNC config paths are not supported"},
      {R"(\\server\share\x.json)", nullptr, "UNC config paths are not supported"},
      {" /a/b/../c//d.json ", "/a/c/d.json", nullptr},
      {"rel/./x.toml", "rel/x.toml", nullptr},
  };
  for (const Case& c : cases) {
    auto got = cleanPath(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), c.message) << c.in;
    }
  }
  auto missing = read("/nonexistent-orvane-dir/x.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotExist());
}

TEST(WriteTest, NewFileGetsFoldersAndNoBackup) {
  TempDir dir;
  const fs::path target = dir / "a/b/config.json";
  const json::Value value = json::parse(R"({"z":1,"a":{"y":"<&>","b":[true,null]},"m":[]})").value();
  const WriteOutcome outcome = writeJson(target.string(), value, kClock);
  ASSERT_TRUE(outcome.status) << outcome.status.error().message();
  EXPECT_EQ(outcome.backup, "");
  EXPECT_EQ(readFile(target),
            "{\n  \"a\": {\n    \"b\": [\n      true,\n      null\n    ],\n    \"y\": \"\\u003c\\u0026\\u003e\"\n  },\n"
            "  \"m\": [],\n  \"z\": 1\n}\n");
  EXPECT_EQ(permissions(target), 0600u);
  EXPECT_EQ(permissions(dir / "a"), 0700u);
  EXPECT_EQ(permissions(dir / "a/b"), 0700u);
  EXPECT_EQ(entries(dir / "a/b"), std::vector<std::string>{"config.json"});
}

TEST(WriteTest, ExistingFileIsBackedUpThenReplaced) {
  TempDir dir;
  const fs::path target = dir / "config.toml";
  writeFile(target, "old = 1\n");
  ::chmod(target.c_str(), 0644);
  static const char kRaw[] = "new = \"\xE4\xBD\xA0\"\r\nno final newline\0x";
  const std::string raw(kRaw, sizeof kRaw - 1);
  const WriteOutcome outcome = writeRaw(" " + target.string() + " ", raw, kClock);
  ASSERT_TRUE(outcome.status) << outcome.status.error().message();
  EXPECT_EQ(outcome.backup, target.string() + ".backup-20251217T193320.120000000Z");
  EXPECT_EQ(readFile(outcome.backup), "old = 1\n");
  EXPECT_EQ(permissions(outcome.backup), 0600u);
  EXPECT_EQ(readFile(target), raw);
  EXPECT_EQ(permissions(target), 0600u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"config.toml", "config.toml.backup-20251217T193320.120000000Z"}));
}

TEST(WriteTest, FailuresLeaveTheTargetAlone) {
  TempDir dir;
  // The folder cannot be made: a file stands where it should be.
  writeFile(dir / "blocker", "file");
  WriteOutcome outcome = writeRaw((dir / "blocker/sub/x.json").string(), "{}", kClock);
  ASSERT_FALSE(outcome.status);
  EXPECT_TRUE(outcome.status.error().message().starts_with("create config directory: ")) << outcome.status.error().message();
  EXPECT_EQ(outcome.backup, "");

  // The backup cannot be written: a folder occupies its name.
  const fs::path target = dir / "settings.json";
  writeFile(target, "{\"old\":true}");
  fs::create_directory(backupPath(target.string(), kStamp));
  outcome = writeRaw(target.string(), "new", kClock);
  ASSERT_FALSE(outcome.status);
  EXPECT_TRUE(outcome.status.error().message().starts_with("backup config: open ")) << outcome.status.error().message();
  EXPECT_EQ(outcome.backup, "");
  EXPECT_EQ(readFile(target), "{\"old\":true}");

  // The rename fails: the target is a folder that is not empty. It cannot
  // be read either, so there is no backup; no temporary file stays.
  fs::create_directories(dir / "taken/inner");
  outcome = writeRaw((dir / "taken").string(), "new", kClock);
  ASSERT_FALSE(outcome.status);
  EXPECT_TRUE(outcome.status.error().message().starts_with("replace config: rename ")) << outcome.status.error().message();
  EXPECT_EQ(outcome.backup, "");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"blocker", "settings.json",
                                                           "settings.json.backup-20251217T193320.120000000Z", "taken"}));

  outcome = writeRaw("//server/share/x", "new", kClock);
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message(), "UNC config paths are not supported");
}

}  // namespace
}  // namespace orvane::agentconfig
