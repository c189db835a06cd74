#include "agent/configscript/transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/configscript/generator_program.h"
#include "common/encoding.h"
#include "platform/file_lock.h"
#include "support/scoped_env.h"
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
  // The script read its parameters (model=m-1 below); they hold keys, so
  // they are gone as soon as it ended.
  EXPECT_FALSE(fs::exists(folder / "parameters.json"));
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
      {"exit status", "echo 'no access to " + existing_.string() + "' >&2\nexit 3\n", kDefaultTimeLimit,
       "configuration generator failed: exit status 3: no access to ***"},
      {"failing command", "false\necho unreachable > '" + (dir_ / "marker").string() + "'\n", kDefaultTimeLimit,
       "configuration generator failed: exit status 1"},
      {"directory target", "Write-OrvaneConfigFile '" + created_.parent_path().string() + "' x\n", kDefaultTimeLimit,
       "configuration generator failed: exit status 1: Configuration target is a directory"},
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

TEST_F(ConfigTransactionTest, OnlyShellAndPowerShellGeneratorsRun) {
  // No pwsh on this PATH.
  const testing::ScopedEnv path("PATH", (dir_ / "empty-bin").c_str());
  const struct {
    const char* interpreter;
    std::string_view refusal;
  } cases[] = {
      {"powershell.exe", "invalid config interpreter"},
      {"Shell", "invalid config interpreter"},
      {"", "invalid config interpreter"},
      {"powershell", kPowerShellMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interpreter);
    auto run = this->run("touch '" + created_.string() + "'\n", kDefaultTimeLimit, c.interpreter);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.refusal);
    EXPECT_FALSE(fs::exists(created_));
    EXPECT_TRUE(leftFolders().empty());
  }
}

// A stand-in for pwsh records how it was started; the daemon's PowerShell
// generator runs exactly as the desktop's does.
TEST_F(ConfigTransactionTest, PowerShellGeneratorsRunUnderPwshOnPath) {
  // Besides recording its start, the stand-in does what the PowerShell
  // function does with a write: hands the content to the bash writer that
  // the prologue carries.
  const fs::path bin = dir_ / "bin";
  writeFile(bin / "pwsh", "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\ncp \"$ORVANE_CONFIG_PARAMETERS\" '" +
                              (dir_ / "parameters").string() + "'\n"
                              "tx=$ORVANE_CONFIG_TRANSACTION\n"
                              "sed -n \"/^\\$script:OrvaneConfigWriter = @'$/,/^'@$/p\" \"$4\" | sed '1d;$d' > \"$tx/writer.sh\"\n"
                              "printf 'from powershell\\n' > \"$tx/content\"\n"
                              "exec /bin/bash \"$tx/writer.sh\" --content-file \"$tx/content\" '" + existing_.string() + "'\n");
  fs::permissions(bin / "pwsh", fs::perms::owner_all);
  const testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  for (const bool commit : {true, false}) {
    writeFile(existing_, "before\n");
    auto run = this->run("Write-OrvaneConfigFile -Path x -Content y", kDefaultTimeLimit, "powershell");
    ASSERT_TRUE(run) << run.error().message();
    const fs::path script = run->directory() / "apply.ps1";
    EXPECT_EQ(readFile(dir_ / "args"), "-NoProfile\n-NonInteractive\n-File\n" + script.string() + "\n");
    EXPECT_EQ(readFile(dir_ / "parameters"), R"({"model":"m-1","target":")" + existing_.string() + R"("})");
    const std::string text = readFile(script);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF$ErrorActionPreference = 'Stop'")) << text.substr(0, 40);
    EXPECT_NE(text.find("function Write-OrvaneConfigFile"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nWrite-OrvaneConfigFile -Path x -Content y"));
    EXPECT_EQ(readFile(existing_), "from powershell\n");
    EXPECT_EQ(readFile(run->directory() / "journal"), journalLine(existing_.string(), "1"));
    ASSERT_TRUE(run->finish(commit));
    EXPECT_EQ(readFile(existing_), commit ? "from powershell\n" : "before\n");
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
  // The keys never stay behind, not even with the backups.
  EXPECT_FALSE(fs::exists(left[0] / "parameters.json"));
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

    const Status result = Transaction(folder, nullptr).finish(false);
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

// Files keep their mode and owner through a write and a rollback; a link is
// written through and stays a link.
TEST_F(ConfigTransactionTest, ModesOwnersAndLinksSurviveWritesAndRollbacks) {
  const testing::ScopedEnv home("HOME", dir_.path().c_str());
  const fs::path folder = dir_ / "config";
  const fs::path linked = dir_ / "dotfiles" / "real.toml";
  writeFile(linked, "linked before");
  fs::create_symlink(linked, folder / "link.toml");
  const struct {
    fs::path path;
    mode_t mode;
    uid_t owner;
  } files[] = {{folder / "run.sh", 0755, 0}, {folder / "ro.json", 0444, 0}, {folder / "c.toml", 0644, 4242}};
  for (const auto& f : files) {
    writeFile(f.path, "before " + f.path.filename().string());
    fs::permissions(f.path, fs::perms(f.mode));
    ASSERT_EQ(::chown(f.path.c_str(), f.owner, f.owner), 0) << "the suite runs as root";
  }
  std::string script;
  for (const auto& f : files) script += "Write-OrvaneConfigFile '" + f.path.string() + "' after\n";
  script += "Write-OrvaneConfigFile '" + (folder / "link.toml").string() + "' after\n";

  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    auto run = this->run(script);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(run->finish(commit));
    for (const auto& f : files) {
      struct stat st {};
      ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
      EXPECT_EQ(st.st_uid, f.owner) << f.path;
      EXPECT_EQ(readFile(f.path), commit ? "after" : "before " + f.path.filename().string());
      writeFile(f.path, "before " + f.path.filename().string());
    }
    EXPECT_TRUE(fs::is_symlink(folder / "link.toml"));
    EXPECT_EQ(fs::read_symlink(folder / "link.toml"), linked);
    EXPECT_EQ(readFile(linked), commit ? "after" : "linked before");
    writeFile(linked, "linked before");
  }
}

// Refused before anything is written: a dangling link, or one that leads out
// of the home folder.
TEST_F(ConfigTransactionTest, LinksThatLeadNowhereOrOutOfHomeAreRefused) {
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  writeFile(dir_ / "outside.toml", "outside");
  fs::create_symlink(dir_ / "missing.toml", home / "dangling.toml");
  fs::create_symlink(dir_ / "outside.toml", home / "out.toml");
  const testing::ScopedEnv homeVariable("HOME", home.c_str());
  const struct {
    fs::path target;
    std::string cause;
  } cases[] = {
      {home / "dangling.toml", "Configuration target is a dangling symbolic link: " + (home / "dangling.toml").string()},
      {home / "out.toml", "Configuration target links outside the home folder: " + (home / "out.toml").string() +
                              " -> " + (dir_ / "outside.toml").string()},
  };
  for (const auto& c : cases) {
    writeFile(existing_, "before\n");
    auto run = this->run("Write-OrvaneConfigFile '" + existing_.string() + "' changed\nWrite-OrvaneConfigFile '" +
                         c.target.string() + "' x\n");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "configuration generator failed: exit status 1: " + c.cause);
    EXPECT_EQ(readFile(existing_), "before\n");
    EXPECT_EQ(readFile(dir_ / "outside.toml"), "outside");
    EXPECT_FALSE(fs::exists(dir_ / "missing.toml"));
    EXPECT_TRUE(fs::is_symlink(c.target));
  }
}

// Folders of daemons that died are rolled back (or removed, when finished)
// and lose their parameters; a live owner's folder is left alone.
TEST_F(ConfigTransactionTest, AbandonedRunsAreRecovered) {
  const auto folder = [&](const std::string& name) {
    const fs::path f = tmp_ / name;
    fs::create_directories(f);
    fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(f / "parameters.json", R"({"apiKey":"sk-secret"})");
    return f;
  };
  const fs::path abandoned = folder("orvane-route-config-dead");
  writeFile(abandoned / "0.bak", "before\n");
  fs::permissions(abandoned / "0.bak", fs::perms(0640));
  writeFile(abandoned / "journal", journalLine(existing_.string(), "1") + journalLine(created_.string(), "0"));
  writeFile(existing_, "generated");
  writeFile(created_, "generated");
  const fs::path finished = folder("orvane-route-config-done.finished");
  const fs::path live = folder("orvane-route-config-live");
  auto owner = platform::tryLockFile(live / "owner.lock");
  ASSERT_TRUE(owner);
  const fs::path other = folder("something-else");

  const auto recovered = recoverAbandoned(Options{kDefaultTimeLimit, tmp_});
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_EQ(describeRecovery(recovered),
            "2 configuration transactions recovered: orvane-route-config-dead (rolled back, 2 files), "
            "orvane-route-config-done.finished (already finished, removed)");
  EXPECT_EQ(readFile(existing_), "before\n");
  EXPECT_EQ(modeOf(existing_), 0640u);
  EXPECT_FALSE(fs::exists(created_));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(live / "parameters.json"));
  EXPECT_TRUE(fs::exists(other / "parameters.json"));
}

TEST_F(ConfigTransactionTest, CommitNeverReadsTheJournal) {
  const fs::path folder = dir_ / "tx";
  writeFile(folder / "journal", "not\ta\tjournal\n");
  EXPECT_TRUE(Transaction(folder, nullptr).finish(true));
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvane::configscript
