#include "desktop/agentconfig/config_transaction.h"


#include <string>
#include <vector>

#include "agent/configscript/journal.h"
#include "agent/configscript/prologue.h"
#include "common/unicode.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/records/strict_records.h"
#include "platform/executable_search.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/private_folder.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidTransaction = "Invalid configuration transaction";
constexpr std::string_view kRollbackFailed = "Configuration rollback failed; backup retained";
constexpr std::string_view kScriptFailed = "API 配置脚本执行失败";
constexpr std::string_view kParametersVariable = "ORVANE_CONFIG_PARAMETERS";
constexpr std::string_view kTransactionVariable = "ORVANE_CONFIG_TRANSACTION";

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

// How a script is started: the program and its arguments before the script,
// the prologue, and the script file's extension.
struct Interpreter {
  std::string program;
  std::vector<std::string> args;
  std::string_view prologue;
  std::string_view extension;
};

Result<Interpreter> interpreterFor(std::string_view requested) {
  const std::string name = unicode::toLowerAscii(unicode::trimSpace(requested));
  if (name == "shell") return Interpreter{"/bin/bash", {"--noprofile", "--norc"}, configscript::bashPrologue(), ".sh"};
  if (name != "powershell" && name != "powershell.exe") return fail("Windows API 配置脚本只允许 PowerShell");
  auto pwsh = platform::lookPath("pwsh");
  if (!pwsh) return fail("无法运行 PowerShell API 配置脚本：本机未安装 PowerShell（pwsh）");
  return Interpreter{*pwsh, {"-NoProfile", "-NonInteractive", "-File"}, configscript::powershellPrologue(), ".ps1"};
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
  if (entry->hasBackup()) {
    auto backup = platform::readFile(dir / (std::to_string(index) + ".bak"));
    if (!backup || !platform::writeFileAtomic(entry->path, *backup, 0600)) return fail(std::string(kRollbackFailed));
    return {};
  }
  if (auto removed = platform::removePath(entry->path); !removed && !removed.error().isNotExist())
    return fail(std::string(kRollbackFailed));
  return {};
}

Status rollBack(const fs::path& dir) {
  std::string journal;
  if (auto read = platform::readFile(dir / "journal"); read) {
    journal = std::move(*read);
  } else if (!read.error().isNotExist()) {
    return fail("Cannot read configuration rollback journal");
  }
  if (!unicode::validUtf8(journal)) return fail("Cannot read configuration rollback journal");
  const auto lines = configscript::journalLines(journal);
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (auto undone = undoLine(dir, i, lines[i]); !undone) return undone;
  }
  platform::removeTree(dir);
  return {};
}

std::vector<std::string> scriptEnvironment(std::vector<std::string> environment, const fs::path& dir,
                                           const fs::path& parameters) {
  std::erase_if(environment, [](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return name == kParametersVariable || name == kTransactionVariable;
  });
  environment.push_back(std::string(kTransactionVariable) + "=" + dir.string());
  environment.push_back(std::string(kParametersVariable) + "=" + parameters.string());
  return environment;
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
  auto interpreter = interpreterFor(request.interpreter);
  if (!interpreter) return fail(interpreter.error());

  const std::string stamp = std::to_string(platform::currentProcessId()) + "-" + std::to_string(nanosSinceEpoch());
  auto dir = configTransactionDir(stamp, options);
  if (!dir) return fail(dir.error());
  const fs::path root = dir->parent_path();
  if (auto made = platform::ensureDir(root.parent_path()); !made) return fail("Cannot prepare configuration backup");
  if (auto made = checkPrivate(root, *dir); !made) return fail("Cannot prepare configuration backup");

  const fs::path script = root / ("orvane-api-config-" + stamp + std::string(interpreter->extension));
  std::string text(interpreter->prologue);
  text += '\n';
  text += request.script;
  if (auto written = platform::createExclusiveFile(script, text, 0600); !written) {
    platform::removeTree(*dir);
    return fail("无法写入 API 配置脚本: " + written.error().message());
  }
  const fs::path parameters = *dir / "parameters.json";
  if (auto written = platform::createExclusiveFile(parameters, strict::compact(request.parameters), 0600); !written) {
    platform::removeFile(script);
    platform::removeTree(*dir);
    return fail("无法写入配置参数：" + written.error().message());
  }

  std::vector<std::string> args = std::move(interpreter->args);
  args.push_back(script.string());
  auto command = helperCommand(interpreter->program, std::move(args));
  command.environment = scriptEnvironment(std::move(command.environment).value_or(std::vector<std::string>{}), *dir, parameters);
  const auto run = runHelperProcess(std::move(command), options.limit);
  // The parameters may carry keys: they go as soon as the script has ended.
  platform::removeFile(parameters);
  platform::removeFile(script);

  if (run && run->exitCode == 0) return json::Value{{"ok", true}, {"status", 0}, {"transactionId", stamp}};
  if (auto restored = finishConfigTransaction(stamp, false, options); !restored) return fail(restored.error());
  return fail(std::string(kScriptFailed));
}

Status finishConfigTransaction(std::string_view identifier, bool commit, const ScriptRunOptions& options) {
  auto dir = configTransactionDir(identifier, options);
  if (!dir) return fail(dir.error());
  if (auto status = platform::fileStatus(*dir, false); !status) return {};
  // Only a folder of this user's own making is read or removed.
  if (auto checked = checkPrivate(dir->parent_path(), *dir); !checked) return fail(std::string(kInvalidTransaction));
  if (commit) {
    platform::removeTree(*dir);
    return {};
  }
  return rollBack(*dir);
}

}  // namespace orvane::desktop
