// API configuration scripts under bash in a temporary transactions folder:
// journaled writes restored or kept, a script past its limit, planted
// folders, and the journal's reading rules.

#include "desktop/agentconfig/config_transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "agent/configscript/journal.h"
#include "common/encoding.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Diagnostics switched on, written to `logs`.
ClientDiagnostics::Wiring diagnosticsIn(const fs::path& logs) {
  ClientDiagnostics::Wiring wiring;
  wiring.enabled = [] { return true; };
  wiring.logDirectory = [logs] { return Result<fs::path>(logs); };
  return wiring;
}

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
  EXPECT_EQ(result.error().message(), "API 配置脚本执行失败：脚本以退出状态 1 结束");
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
  EXPECT_EQ(result.error().message(), "API 配置脚本执行失败：脚本超过 1 秒时间限制，已被结束");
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

// What a failed run tells the user, and what the diagnostics keep of it:
// never the parameters' texts nor a line naming a credential.
TEST_F(ConfigTransaction, AFailedRunSaysWhyAndRecordsItsOutput) {
  ClientDiagnostics diagnostics(diagnosticsIn(dir_ / "logs"));
  options_.diagnostics = &diagnostics;
  const fs::path bin = dir_ / "bin";
  testing::writeFile(bin / "pwsh", "#!/nonexistent/interpreter\n");
  fs::permissions(bin / "pwsh", fs::perms::owner_all);
  const json::Value parameters = {{"apiKey", "sk-live-1234"}, {"baseUrl", "https://api.example.test"}};
  struct Case {
    std::string script;
    std::string interpreter;
    std::string text;
  };
  const Case cases[] = {
      {write(files() / "a.json", "x") + "echo progress\necho 'first line' >&2\necho 'key sk-live-1234 refused by https://api.example.test' >&2\n"
       "echo 'export api_key=hidden' >&2\nexit 2\n",
       "shell",
       "API 配置脚本执行失败：脚本以退出状态 2 结束；错误输出：first line | key *** refused by *** | [敏感字段已隐藏]"},
      {"exit 0", "powershell", "API 配置脚本执行失败：无法启动 " + (bin / "pwsh").string() + "：fork/exec " +
                                   (bin / "pwsh").string() + ": no such file or directory"},
  };
  const testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  for (const Case& c : cases) {
    auto result = run(c.script, parameters, c.interpreter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_FALSE(fs::exists(files() / "a.json"));
    EXPECT_TRUE(transactions().empty());
  }
  const std::string log = testing::readFile(dir_ / "logs" / kDiagnosticsLogFile);
  EXPECT_NE(log.find("progress"), std::string::npos) << log;
  EXPECT_NE(log.find("\"operation\":\"api-config-script\""), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-live-1234"), std::string::npos) << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

// A desktop that died left its transactions open: the next start rolls them
// back, deletes their parameters and script files, and says so once; a
// transaction this desktop holds open is not touched.
TEST_F(ConfigTransaction, TransactionsOfADeadDesktopAreRolledBackAtStart) {
  ClientDiagnostics diagnostics(diagnosticsIn(dir_ / "logs"));
  options_.diagnostics = &diagnostics;
  testing::writeFile(files() / "kept.json", "kept before");
  auto live = run(write(files() / "kept.json", "kept after"));
  ASSERT_TRUE(live) << live.error().message();

  const fs::path dead = root() / "1-2";
  fs::create_directories(dead);
  fs::permissions(dead, fs::perms::owner_all, fs::perm_options::replace);
  testing::writeFile(files() / "existing.json", "written by the dead script");
  fs::permissions(files() / "existing.json", fs::perms(0600));
  testing::writeFile(files() / "created.json", "created by the dead script");
  testing::writeFile(dead / "0.bak", "before");
  fs::permissions(dead / "0.bak", fs::perms(0755));
  testing::writeFile(dead / "journal", configscript::journalLine((files() / "existing.json").string(), true) +
                                           configscript::journalLine((files() / "created.json").string(), false));
  testing::writeFile(dead / "parameters.json", R"({"apiKey":"sk-dead"})");
  testing::writeFile(root() / "orvane-api-config-1-2.sh", "echo stale");
  const fs::path finished = root() / "1-3.finished";
  fs::create_directories(finished);
  fs::permissions(finished, fs::perms::owner_all, fs::perm_options::replace);

  const auto recovered = recoverConfigTransactions(options_);
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_EQ(testing::readFile(files() / "existing.json"), "before");
  struct stat st {};
  ASSERT_EQ(::stat((files() / "existing.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(files() / "created.json"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_FALSE(fs::exists(root() / "orvane-api-config-1-2.sh"));
  // This desktop's own open transaction stays as it was.
  const std::string id = (*live)["transactionId"].get<std::string>();
  EXPECT_EQ(transactions(), std::vector<fs::path>{root() / id});
  EXPECT_EQ(testing::readFile(files() / "kept.json"), "kept after");
  ASSERT_TRUE(finishConfigTransaction(id, false, options_));
  EXPECT_EQ(testing::readFile(files() / "kept.json"), "kept before");

  const std::string log = testing::readFile(dir_ / "logs" / kDiagnosticsLogFile);
  EXPECT_NE(log.find("1-2 (rolled back, 2 files)"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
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
