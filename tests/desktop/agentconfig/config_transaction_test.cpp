// API configuration scripts under bash in a temporary transactions folder:
// journaled writes restored or kept, a script past its limit, planted
// folders, and the journal's reading rules.

#include "desktop/agentconfig/config_transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agent/configscript/journal.h"
#include "common/encoding.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConfigTransaction : public ::testing::Test {
 protected:
  ConfigTransaction() { fs::create_directories(files()); }

  fs::path files() const { return dir_ / "files"; }
  fs::path root() const { return dir_ / "data" / "config-transactions"; }

  Result<json::Value> run(const std::string& script, json::Value parameters = nullptr,
                          std::string interpreter = "shell") {
    return executeApiConfigScript({script, std::move(interpreter), std::move(parameters)}, options_);
  }

  // "Write-OrvaneConfigFile <path> <content>" lines for bash.
  std::string write(const fs::path& path, const std::string& content) const {
    return "Write-OrvaneConfigFile '" + path.string() + "' '" + content + "'\n";
  }

  std::vector<fs::path> transactions() const {
    std::vector<fs::path> found;
    if (!fs::exists(root())) return found;
    for (const auto& entry : fs::directory_iterator(root())) found.push_back(entry.path());
    return found;
  }

  testing::TempDir dir_;
  ScriptRunOptions options_{.limit = 30000ms, .transactionsRoot = dir_ / "data" / "config-transactions"};
};

TEST_F(ConfigTransaction, AFailingScriptRestoresEveryFileAndRemovesTheFolder) {
  testing::writeFile(files() / "existing.json", "before");
  const std::string script = write(files() / "new.json", "one") + write(files() / "existing.json", "after") +
                             write(files() / "existing.json", "again") + write(files() / "new.json", "two") +
                             "test \"$(cat \"$ORVANE_CONFIG_PARAMETERS\")\" = '{\"k\":\"v\"}'\nexit 1\n";
  auto result = run(script, {{"k", "v"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "API 配置脚本执行失败");
  EXPECT_EQ(testing::readFile(files() / "existing.json"), "before");
  EXPECT_FALSE(fs::exists(files() / "new.json"));
  EXPECT_TRUE(transactions().empty());
}

TEST_F(ConfigTransaction, ASuccessfulScriptWaitsForCommitOrRollback) {
  testing::writeFile(files() / "existing.json", "before");
  const std::string script = write(files() / "existing.json", "after") + write(files() / "new.json", "created") +
                             "test \"$(cat \"$ORVANE_CONFIG_PARAMETERS\")\" = null\n";
  for (const bool commit : {false, true}) {
    auto result = run(script);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ((*result)["ok"], true);
    EXPECT_EQ((*result)["status"], 0);
    const std::string id = (*result)["transactionId"].get<std::string>();
    EXPECT_TRUE(id.starts_with(std::to_string(::getpid()) + "-")) << id;
    const fs::path folder = root() / id;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(folder / "parameters.json"));
    EXPECT_TRUE(fs::exists(folder / "0.bak"));
    // Nothing but the transaction folder is left beside it (no script file).
    EXPECT_EQ(transactions(), std::vector<fs::path>{folder});
    EXPECT_EQ(testing::readFile(files() / "existing.json"), "after");

    ASSERT_TRUE(finishConfigTransaction(id, commit, options_));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(testing::readFile(files() / "existing.json"), commit ? "after" : "before");
    EXPECT_EQ(fs::exists(files() / "new.json"), commit);
    // Finishing again finds nothing to do.
    EXPECT_TRUE(finishConfigTransaction(id, !commit, options_));
    testing::writeFile(files() / "existing.json", "before");
  }
}

TEST_F(ConfigTransaction, AScriptPastItsLimitIsEndedWithItsGroupAndRolledBack) {
  options_.limit = 500ms;
  const fs::path marker = dir_ / "child-ran";
  const auto started = std::chrono::steady_clock::now();
  auto result = run(write(files() / "a.json", "x") + "(sleep 3; touch '" + marker.string() + "') &\nsleep 30\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "API 配置脚本执行失败");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(fs::exists(files() / "a.json"));
  EXPECT_TRUE(transactions().empty());
  std::this_thread::sleep_for(3500ms);
  EXPECT_FALSE(fs::exists(marker)) << "a member of the script's group outlived the limit";
}

TEST_F(ConfigTransaction, RequestChecks) {
  struct Case {
    std::string script;
    std::string interpreter;
    std::string_view refusal;
  };
  const Case cases[] = {
      {" \n\t ", "shell", "API 配置脚本为空"},
      {std::string(kApiConfigScriptLimit + 1, '#'), "shell", "API 配置脚本过大"},
      {"exit 0", "pwsh", "Windows API 配置脚本只允许 PowerShell"},
      {"exit 0", "node", "Windows API 配置脚本只允许 PowerShell"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script, nullptr, c.interpreter).error().message(), c.refusal);
  // Exactly the limit runs; the interpreter's case and blanks do not matter.
  EXPECT_TRUE(run("#" + std::string(kApiConfigScriptLimit - 1, '#'), nullptr, " SHELL "));
  if (::access("/usr/bin/pwsh", X_OK) != 0) {
    EXPECT_TRUE(run("exit 0", nullptr, " PowerShell.EXE ").error().message().find("pwsh") != std::string::npos);
  }
  EXPECT_TRUE(transactions().size() == 1u);
}

TEST_F(ConfigTransaction, PlantedFoldersAreRefused) {
  fs::create_directories(root());
  fs::permissions(root(), fs::perms::owner_all, fs::perm_options::replace);
  // Another user's folder, and a link to a folder of ours elsewhere.
  fs::create_directories(root() / "1-1");
  ASSERT_EQ(::chown((root() / "1-1").c_str(), 4242, 4242), 0) << "the suite runs as root";
  fs::create_directories(dir_ / "elsewhere");
  testing::writeFile(dir_ / "elsewhere" / "keep", "x");
  fs::create_directory_symlink(dir_ / "elsewhere", root() / "1-2");
  for (const std::string id : {"1-1", "1-2"}) {
    EXPECT_EQ(finishConfigTransaction(id, true, options_).error().message(), "Invalid configuration transaction");
  }
  EXPECT_TRUE(fs::exists(root() / "1-1"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep"));

  // A transactions folder open to others is refused before any script runs.
  fs::permissions(root(), fs::perms::others_all, fs::perm_options::add);
  EXPECT_EQ(run("exit 0").error().message(), "Cannot prepare configuration backup");
}

// Rollback of hand-written journals: the reading rules and their texts.
TEST_F(ConfigTransaction, JournalLines) {
  const std::string target = (files() / "t.json").string();
  const std::string encoded = encoding::base64StdEncode(target);
  struct Case {
    std::string journal;
    bool targetExistsBefore;
    std::string_view outcome;  // empty: success
    std::string_view content;  // the target afterwards; "-" for none
  };
  const Case cases[] = {
      {encoded + "\t1\r\n", true, "", "backup"},
      {encoded + "\t1\n" + encoded + "\t0\n", true, "", "backup"},
      {encoded + "\tx\n", true, "", "-"},
      {encoded + "\t0", true, "", "-"},
      {"", true, "", "current"},
      {"\n", true, "Invalid configuration rollback journal", "current"},
      {encoded + "\n", true, "Invalid configuration rollback journal", "current"},
      {"not*base64\t0\n", true, "Invalid configuration backup path", "current"},
      {encoding::base64StdEncode("relative/x") + "\t0\n", true, "Configuration backup path must be absolute", "current"},
      {encoding::base64StdEncode("\xff/x") + "\t0\n", true, "Invalid configuration backup path", "current"},
      {encoded + "\t1\n\xff", true, "Cannot read configuration rollback journal", "current"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "9-" + std::to_string(++n);
    const fs::path folder = root() / id;
    fs::create_directories(folder);
    fs::permissions(root(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    testing::writeFile(folder / "journal", c.journal);
    testing::writeFile(folder / "0.bak", "backup");
    testing::writeFile(target, "current");
    const Status finished = finishConfigTransaction(id, false, options_);
    if (c.outcome.empty()) {
      EXPECT_TRUE(finished) << c.journal << ": " << finished.error().message();
      EXPECT_FALSE(fs::exists(folder)) << c.journal;
    } else {
      EXPECT_EQ(finished ? "success" : finished.error().message(), c.outcome) << c.journal;
      EXPECT_TRUE(fs::exists(folder / "journal")) << c.journal;
    }
    if (c.content == "-") {
      EXPECT_FALSE(fs::exists(target)) << c.journal;
    } else {
      EXPECT_EQ(testing::readFile(target), c.content) << c.journal;
    }
  }
  for (const std::string_view id : {"", "1-a", " 1", "../1"})
    EXPECT_EQ(finishConfigTransaction(id, true, options_).error().message(), "Invalid configuration transaction");
  EXPECT_TRUE(finishConfigTransaction("123-456", false, options_));
}

TEST(ConfigJournal, LinesAsTheRollbackReadsThem) {
  using configscript::journalLines;
  EXPECT_EQ(journalLines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(journalLines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_TRUE(journalLines("").empty());
  EXPECT_EQ(configscript::journalLine("/a b", true), encoding::base64StdEncode("/a b") + "\t1\n");
  const auto entry = configscript::readJournalLine(encoding::base64StdEncode("/x") + "\t1\textra");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, "/x");
  EXPECT_FALSE(entry->hasBackup());
}

}  // namespace
}  // namespace orvane::desktop
