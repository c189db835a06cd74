#include "agent/configscript/transaction.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/encoding.h"
#include "support/temp_dir.h"

namespace orvane::configscript {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::string journalLine(const std::string& field, const std::string& flag) {
  return encoding::base64StdEncode(field) + "\t" + flag + "\n";
}

class ConfigTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    writeFile(existing_, "before\n");
  }

  Result<Transaction> run(const std::string& script, std::chrono::seconds limit = kDefaultTimeLimit,
                          std::string_view interpreter = "shell") {
    return execute(Context::background(), script, interpreter,
                   json::Value{{"model", "m-1"}, {"target", existing_.string()}}, Options{limit, tmp_});
  }

  // The transaction folders still in the temporary folder.
  std::vector<fs::path> leftFolders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_)) found.push_back(entry.path());
    return found;
  }

  const testing::TempDir dir_;
  const fs::path tmp_ = dir_ / "tmp";
  const fs::path existing_ = dir_ / "config" / "settings.json";
  const fs::path created_ = dir_ / "config" / "new.toml";
};

TEST_F(ConfigTransactionTest, CommitKeepsWrittenFilesAndRemovesTheFolder) {
  auto run = this->run(R"sh(model=$(sed -n 's/.*"model":"\([^"]*\)".*/\1/p' "$ORVANE_CONFIG_PARAMETERS")
)sh" + std::string("Write-OrvaneConfigFile '") + existing_.string() + "' \"model=$model\"\ncd '" +
                       created_.parent_path().string() + "'\nWrite-OrvaneConfigFile new.toml fresh\n");
  ASSERT_TRUE(run) << run.error().message();
  const fs::path folder = run->directory();
  EXPECT_EQ(folder.parent_path(), tmp_);
  EXPECT_TRUE(folder.filename().string().starts_with("orvane-route-config-"));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "parameters.json"), 0600u);
  EXPECT_EQ(readFile(folder / "parameters.json"),
            R"({"model":"m-1","target":")" + existing_.string() + R"("})");
  EXPECT_EQ(readFile(folder / "journal"), journalLine(existing_.string(), "1") + journalLine(created_.string(), "0"));
  EXPECT_EQ(readFile(folder / "0.bak"), "before\n");
  EXPECT_FALSE(fs::exists(folder / "1.bak"));
  EXPECT_EQ(readFile(existing_), "model=m-1");
  EXPECT_EQ(readFile(created_), "fresh");

  ASSERT_TRUE(run->finish(true));
  EXPECT_EQ(readFile(existing_), "model=m-1");
  EXPECT_EQ(readFile(created_), "fresh");
  EXPECT_TRUE(leftFolders().empty());
}

TEST_F(ConfigTransactionTest, RollbackRestoresReplacedFilesAndDeletesCreatedOnes) {
  fs::permissions(existing_, fs::perms(0640));
  auto run = this->run("Write-OrvaneConfigFile '" + existing_.string() + "' changed\nWrite-OrvaneConfigFile '" +
                       created_.string() + "' fresh\n");
  ASSERT_TRUE(run) << run.error().message();
  // The generator's replacement keeps the file's permissions.
  EXPECT_EQ(modeOf(existing_), 0640u);
  const ino_t written = inodeOf(existing_);

  ASSERT_TRUE(run->finish(false));
  EXPECT_EQ(readFile(existing_), "before\n");
  // Restored through a new file and a rename, never rewritten in place.
  EXPECT_NE(inodeOf(existing_), written);
  EXPECT_FALSE(fs::exists(created_));
  EXPECT_TRUE(leftFolders().empty());
}

TEST_F(ConfigTransactionTest, FileWrittenTwiceGetsTwoBackupsAndRollsBackToItsFirstContent) {
  auto run = this->run("Write-OrvaneConfigFile '" + existing_.string() + "' first\nWrite-OrvaneConfigFile '" +
                       existing_.string() + "' second\n");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(readFile(run->directory() / "journal"),
            journalLine(existing_.string(), "1") + journalLine(existing_.string(), "1"));
  EXPECT_EQ(readFile(run->directory() / "0.bak"), "before\n");
  EXPECT_EQ(readFile(run->directory() / "1.bak"), "first");
  EXPECT_EQ(readFile(existing_), "second");
  ASSERT_TRUE(run->finish(false));
  EXPECT_EQ(readFile(existing_), "before\n");
}

TEST_F(ConfigTransactionTest, ScriptWithoutWritesLeavesNoJournal) {
  for (const bool commit : {true, false}) {
    auto run = this->run("true\n");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_FALSE(fs::exists(run->directory() / "journal"));
    ASSERT_TRUE(run->finish(commit));
    EXPECT_TRUE(leftFolders().empty());
  }
}

TEST_F(ConfigTransactionTest, FailedRunsRestoreEverythingJournaledAndLeaveNoFolder) {
  const struct {
    const char* name;
    std::string tail;  // after the writes
    std::chrono::seconds limit;
    std::string message;
  } cases[] = {
      {"exit status", "exit 3\n", kDefaultTimeLimit, "configuration generator failed"},
      {"failing command", "false\necho unreachable > '" + (dir_ / "marker").string() + "'\n", kDefaultTimeLimit,
       "configuration generator failed"},
      {"directory target", "Write-OrvaneConfigFile '" + created_.parent_path().string() + "' x\n", kDefaultTimeLimit,
       "configuration generator failed"},
      {"time limit", "sleep 60 & wait\n", std::chrono::seconds(1),
       "configuration generator timed out after 1 seconds; previous configuration restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(existing_, "before\n");
    auto run = this->run("Write-OrvaneConfigFile '" + existing_.string() + "' changed\nWrite-OrvaneConfigFile '" +
                             created_.string() + "' fresh\n" + c.tail,
                         c.limit);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.message);
    EXPECT_EQ(readFile(existing_), "before\n");
    EXPECT_FALSE(fs::exists(created_));
    EXPECT_FALSE(fs::exists(dir_ / "marker"));
    EXPECT_TRUE(leftFolders().empty());
  }
}

TEST_F(ConfigTransactionTest, OnlyShellGeneratorsRun) {
  for (const char* interpreter : {"powershell", "powershell.exe", "Shell", ""}) {
    SCOPED_TRACE(interpreter);
    auto run = this->run("touch '" + created_.string() + "'\n", kDefaultTimeLimit, interpreter);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "invalid config interpreter");
    EXPECT_FALSE(fs::exists(created_));
    EXPECT_TRUE(leftFolders().empty());
  }
}

TEST_F(ConfigTransactionTest, FailedRollbackAfterAFailedRunKeepsThePrivateFolder) {
  auto run = this->run("Write-OrvaneConfigFile '" + existing_.string() +
                       "' changed\nprintf 'a\\tb\\tc\\n' >> \"$ORVANE_CONFIG_TRANSACTION/journal\"\nexit 1\n");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "configuration failed and rollback failed: invalid configuration journal");
  const std::vector<fs::path> left = leftFolders();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(modeOf(left[0]), 0700u);
  EXPECT_EQ(modeOf(left[0] / "parameters.json"), 0600u);
  EXPECT_TRUE(fs::exists(left[0] / "0.bak"));
  EXPECT_EQ(readFile(existing_), "changed");
}

// Rollback of hand-made journals: lines are undone from the last to the first
// and the first bad line stops the walk, keeping the folder.
TEST_F(ConfigTransactionTest, RollbackWalksTheJournalBackwardsAndStopsAtABadLine) {
  const fs::path restored = dir_ / "restored.txt";
  const fs::path removed = dir_ / "removed.txt";
  const struct {
    const char* name;
    std::string badLine;  // between the restoring line and the removing one; empty for none
    std::string message;  // empty: success
  } cases[] = {
      {"clean journal", "", ""},
      {"blank lines and CR LF", "\r\n\n", ""},
      {"flag 2 removes a missing file", journalLine((dir_ / "gone").string(), "2"), ""},
      {"relative path", journalLine("relative/settings.json", "1"), "invalid configuration path"},
      {"not base64", "%%%\t1\n", "invalid configuration path"},
      {"three fields", "a\tb\tc\n", "invalid configuration journal"},
      {"one field", journalLine("/x", "1").substr(0, 4) + "\n", "invalid configuration journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "tx";
    fs::create_directories(folder);
    writeFile(restored, "generated");
    writeFile(removed, "generated");
    // Line 0 restores from 0.bak; the bad line sits in between; the last line
    // removes a file created by the run.
    writeFile(folder / "0.bak", "original");
    writeFile(folder / "journal",
              journalLine(restored.string(), "1") + c.badLine + journalLine(removed.string(), "0") + "\n\n");

    const Status result = Transaction(folder).finish(false);
    EXPECT_FALSE(fs::exists(removed));
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(readFile(restored), "original");
      EXPECT_FALSE(fs::exists(folder));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
      EXPECT_EQ(readFile(restored), "generated");
      EXPECT_TRUE(fs::exists(folder / "journal"));
      fs::remove_all(folder);
    }
  }
}

TEST_F(ConfigTransactionTest, CommitNeverReadsTheJournal) {
  const fs::path folder = dir_ / "tx";
  writeFile(folder / "journal", "not\ta\tjournal\n");
  EXPECT_TRUE(Transaction(folder).finish(true));
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvane::configscript
