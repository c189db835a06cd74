#include "desktop/agentconfig/config_transaction.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/configscript/generator_program.h"
#include "agent/configscript/journal.h"
#include "agent/configscript/output_tail.h"
#include "agent/configscript/transaction_files.h"
#include "common/unicode.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/secret_redaction.h"
#include "desktop/records/strict_records.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/private_folder.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using configscript::ScriptLanguage;

constexpr std::string_view kInvalidTransaction = "Invalid configuration transaction";
constexpr std::string_view kRollbackFailed = "Configuration rollback failed; backup retained";
constexpr std::string_view kScriptFailed = "API 配置脚本执行失败";
constexpr std::string_view kScriptFilePrefix = "orvane-api-config-";

Result<fs::path> transactionsRoot(const ScriptRunOptions& options) {
  if (!options.transactionsRoot.empty()) return options.transactionsRoot;
  auto data = dataDirectory();
  if (!data) return fail(data.error());
  return *data / kConfigTransactionsFolder;
}

bool validIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (const char c : identifier)
    if ((c < '0' || c > '9') && c != '-') return false;
  return true;
}

// The owner locks of the transactions this desktop opened and has not
// finished yet, by folder.
class OpenTransactions {
 public:
  void hold(const fs::path& folder, std::shared_ptr<platform::FileLock> lock) {
    const std::lock_guard guard(mu_);
    locks_[folder] = std::move(lock);
  }
  void release(const fs::path& folder) {
    const std::lock_guard guard(mu_);
    locks_.erase(folder);
  }

 private:
  std::mutex mu_;
  std::map<fs::path, std::shared_ptr<platform::FileLock>> locks_;
};

OpenTransactions& openTransactions() {
  static OpenTransactions* const open = new OpenTransactions();
  return *open;
}

Result<ScriptLanguage> languageOf(std::string_view requested) {
  const std::string name = unicode::toLowerAscii(unicode::trimSpace(requested));
  if (name == "shell") return ScriptLanguage::shell;
  if (name == "powershell" || name == "powershell.exe") return ScriptLanguage::powershell;
  return fail("Windows API 配置脚本只允许 PowerShell");
}

std::int64_t nanosSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The folder exists as a real folder of this user, closed to everybody
// else, and so does the folder above it.
Status checkPrivate(const fs::path& root, const fs::path& dir) {
  if (auto checked = platform::ensureOwnFolder(root, true); !checked) return checked;
  return platform::ensureOwnFolder(dir, true);
}

Status undoLine(const fs::path& dir, std::size_t index, std::string_view line) {
  auto entry = configscript::readJournalLine(line);
  if (!entry) {
    return fail(entry.error() == configscript::JournalFault::missingTab ? "Invalid configuration rollback journal"
                                                                         : "Invalid configuration backup path");
  }
  if (!fs::path(entry->path).is_absolute()) return fail("Configuration backup path must be absolute");
  const Status undone = entry->hasBackup()
                            ? configscript::restoreFromBackup(dir / (std::to_string(index) + ".bak"), entry->path)
                            : configscript::removeCreatedFile(entry->path);
  if (!undone) return fail(std::string(kRollbackFailed));
  return {};
}

// The number of journal lines undone.
Result<std::size_t> rollBack(const fs::path& dir) {
  std::string journal;
  if (auto read = platform::readFile(dir / "journal"); read) {
    journal = std::move(*read);
  } else if (!read.error().isNotExist()) {
    return fail("Cannot read configuration rollback journal");
  }
  if (!unicode::validUtf8(journal)) return fail("Cannot read configuration rollback journal");
  const auto lines = configscript::journalLines(journal);
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (auto undone = undoLine(dir, i, lines[i]); !undone) return fail(undone.error());
  }
  configscript::discardTransactionFolder(dir);
  return lines.size();
}

// Text of the run's output that may be shown or recorded: the parameters'
// texts and every line naming a credential hidden.
std::string shownOutput(std::string_view output, const json::Value& parameters) {
  const std::string values = configscript::redactParameters(output, configscript::parameterSecrets(parameters));
  std::string shown;
  std::size_t start = 0;
  while (start <= values.size()) {
    const std::size_t end = values.find('\n', start);
    shown += redactSecrets(std::string_view(values).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    shown += '\n';
    start = end + 1;
  }
  return shown;
}

// What the user can act on: the program that could not start, the time
// limit, or the exit status with the last lines of the error output.
std::string failureCause(const Result<HelperOutput>& run, const HelperOutput& output, const std::string& program,
                         const ScriptRunOptions& options, const json::Value& parameters) {
  if (run) {
    std::string cause = "脚本以退出状态 " + std::to_string(run->exitCode) + " 结束";
    const std::string tail = configscript::lastLines(shownOutput(output.stderrBytes, parameters));
    if (!tail.empty()) cause += "；错误输出：" + tail;
    return cause;
  }
  if (!run.error().is(errHelperRun())) {
    // Refused while the desktop exits, or the interpreter did not start.
    if (run.error().message().starts_with("fork/exec") || run.error().message().starts_with("chdir"))
      return "无法启动 " + program + "：" + shownOutput(run.error().message(), parameters);
    return shownOutput(run.error().message(), parameters);
  }
  if (run.error().message().starts_with("Agent probe timed out")) {
    std::string cause = "脚本超过 " + std::to_string((options.limit.count() + 999) / 1000) + " 秒时间限制，已被结束";
    const std::string tail = configscript::lastLines(shownOutput(output.stderrBytes, parameters));
    if (!tail.empty()) cause += "；错误输出：" + tail;
    return cause;
  }
  return shownOutput(run.error().message(), parameters);
}

void recordFailedRun(const ScriptRunOptions& options, const std::string& cause, const HelperOutput& output,
                     const json::Value& parameters) {
  if (options.diagnostics == nullptr) return;
  std::string detail = cause;
  if (!output.stdoutBytes.empty()) detail += "\nstdout:\n" + shownOutput(output.stdoutBytes, parameters);
  if (!output.stderrBytes.empty()) detail += "\nstderr:\n" + shownOutput(output.stderrBytes, parameters);
  options.diagnostics->recordFailure(
      {"", std::nullopt, "api-config-script", "script_failed", "run", std::string(kScriptFailed), std::move(detail)});
}

}  // namespace

Result<fs::path> configTransactionDir(std::string_view identifier, const ScriptRunOptions& options) {
  if (!validIdentifier(identifier)) return fail(std::string(kInvalidTransaction));
  auto root = transactionsRoot(options);
  if (!root) return fail(root.error());
  return *root / identifier;
}

Result<json::Value> executeApiConfigScript(const ApiConfigScriptRequest& request, const ScriptRunOptions& options) {
  if (unicode::trimSpace(request.script).empty()) return fail("API 配置脚本为空");
  if (request.script.size() > kApiConfigScriptLimit) return fail("API 配置脚本过大");
  auto language = languageOf(request.interpreter);
  if (!language) return fail(language.error());
  std::vector<std::string> environment = platform::currentEnvironment();
  auto program = configscript::generatorProgram(*language, configscript::searchPathOf(environment));
  if (!program) return fail(program.error());

  const std::string stamp = std::to_string(platform::currentProcessId()) + "-" + std::to_string(nanosSinceEpoch());
  auto dir = configTransactionDir(stamp, options);
  if (!dir) return fail(dir.error());
  const fs::path root = dir->parent_path();
  if (auto made = platform::ensureDir(root.parent_path()); !made) return fail("Cannot prepare configuration backup");
  if (auto made = checkPrivate(root, *dir); !made) return fail("Cannot prepare configuration backup");
  auto owner = configscript::claimTransaction(*dir);
  if (!owner) {
    platform::removeTree(*dir);
    return fail("Cannot prepare configuration backup");
  }
  openTransactions().hold(*dir, std::move(*owner));
  auto abandon = [&] {
    platform::removeTree(*dir);
    openTransactions().release(*dir);
  };

  const fs::path script = root / (std::string(kScriptFilePrefix) + stamp + program->extension);
  if (auto written = platform::createExclusiveFile(script, configscript::generatorScript(*language, request.script), 0600);
      !written) {
    abandon();
    return fail("无法写入 API 配置脚本: " + written.error().message());
  }
  const fs::path parameters = *dir / configscript::kParametersFile;
  if (auto written = platform::createExclusiveFile(parameters, strict::compact(request.parameters), 0600); !written) {
    platform::removeFile(script);
    abandon();
    return fail("无法写入配置参数：" + written.error().message());
  }

  std::vector<std::string> args = program->args;
  args.push_back(script.string());
  auto command = helperCommand(program->program, std::move(args));
  command.environment = configscript::generatorEnvironment(std::move(environment), *dir, parameters);
  command.endWithParent = true;
  HelperOutput output;
  const auto run = runHelperProcess(std::move(command), options.limit, std::nullopt, {}, &output);
  // The parameters may carry keys: they go as soon as the script has ended.
  platform::removeFile(parameters);
  platform::removeFile(script);

  if (run && run->exitCode == 0) return json::Value{{"ok", true}, {"status", 0}, {"transactionId", stamp}};
  if (run) output = *run;
  const std::string cause = failureCause(run, output, program->program, options, request.parameters);
  recordFailedRun(options, cause, output, request.parameters);
  if (auto restored = finishConfigTransaction(stamp, false, options); !restored)
    return fail(restored.error().message() + "；脚本失败原因：" + cause);
  return fail(std::string(kScriptFailed) + "：" + cause);
}

Status finishConfigTransaction(std::string_view identifier, bool commit, const ScriptRunOptions& options) {
  auto dir = configTransactionDir(identifier, options);
  if (!dir) return fail(dir.error());
  if (auto status = platform::fileStatus(*dir, false); !status) {
    openTransactions().release(*dir);
    return {};
  }
  // Only a folder of this user's own making is read or removed.
  if (auto checked = checkPrivate(dir->parent_path(), *dir); !checked) return fail(std::string(kInvalidTransaction));
  platform::removeFile(*dir / configscript::kParametersFile);
  if (commit) {
    configscript::discardTransactionFolder(*dir);
  } else if (auto undone = rollBack(*dir); !undone) {
    return fail(undone.error());
  }
  openTransactions().release(*dir);
  return {};
}

std::vector<configscript::RecoveredTransaction> recoverConfigTransactions(const ScriptRunOptions& options) {
  auto root = transactionsRoot(options);
  if (!root || !platform::isDirectory(*root) || !platform::ensureOwnFolder(*root, true)) return {};
  auto recovered = configscript::recoverAbandonedTransactions(
      *root,
      [](std::string_view name) {
        return validIdentifier(name) ||
               (name.ends_with(configscript::kFinishedSuffix) &&
                validIdentifier(name.substr(0, name.size() - configscript::kFinishedSuffix.size())));
      },
      rollBack);
  // Script files are deleted when their run ends; one that is left belongs to
  // a desktop that died meanwhile (only one desktop runs at a time).
  if (auto entries = platform::listDirectory(*root)) {
    for (const auto& entry : *entries)
      if (!entry.isDir && entry.name.starts_with(kScriptFilePrefix)) platform::removeFile(*root / entry.name);
  }
  if (!recovered.empty() && options.diagnostics != nullptr) {
    options.diagnostics->recordFailure({"", std::nullopt, "config-transaction-recovery", "config_transaction_recovered",
                                        "startup", "已恢复上次未完成的 Agent 配置更改",
                                        configscript::describeRecovery(recovered)});
  }
  return recovered;
}

}  // namespace orvane::desktop
