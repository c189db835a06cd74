#pragma once
// API configuration scripts run inside a configuration transaction: every
// file the script writes through Write-OrvaneConfigFile is journaled and
// backed up in the transaction's folder first, so the page can later keep
// the new files or put every one back (content, mode, owner and extended
// attributes). The transaction lives only on disk, in "<data
// directory>/config-transactions/<pid>-<nanoseconds>" (private to the user,
// persistent so that backups survive a logout), and any later call with its
// identifier finds it. The script and everything it starts end with the
// desktop; the desktop holds the folder's owner lock until the transaction
// is finished, and a transaction whose desktop died is rolled back at the
// next start (recoverConfigTransactions).
//
//   auto run = executeApiConfigScript(request);          // rolled back on failure
//   ... finishConfigTransaction(run->at("transactionId"), commit);

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "agent/configscript/recovery.h"
#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"

namespace orvane::desktop {

inline constexpr std::string_view kConfigTransactionsFolder = "config-transactions";
inline constexpr std::size_t kApiConfigScriptLimit = 4194304;

class ClientDiagnostics;

struct ScriptRunOptions {
  std::chrono::milliseconds limit{30000};
  // Where a failed run's whole output is recorded; none when null.
  ClientDiagnostics* diagnostics = nullptr;
  // The folder holding the transactions; empty: kConfigTransactionsFolder in
  // the desktop's data directory.
  std::filesystem::path transactionsRoot;
};

// The transaction's folder: `identifier` (ASCII digits and "-", not empty;
// else "Invalid configuration transaction") inside the transactions folder.
Result<std::filesystem::path> configTransactionDir(std::string_view identifier, const ScriptRunOptions& options = {});

// Checks the script ("API 配置脚本为空", "API 配置脚本过大") and the interpreter
// ("shell" runs bash; "powershell" and "powershell.exe", in any case and
// with blanks around, run pwsh where it is installed; any other is refused
// with "Windows API 配置脚本只允许 PowerShell"), opens a transaction, runs the
// prologue and the script with ORVANE_CONFIG_TRANSACTION and
// ORVANE_CONFIG_PARAMETERS under the limit (the script's tree ended at it)
// and answers {"ok": true, "status": 0, "transactionId"}; a failed run is
// rolled back: "API 配置脚本执行失败：<cause>" (or the rollback's own text
// and the cause), the cause being the program that could not start, the
// time limit, or the exit status with the last lines of the error output,
// the parameters' texts and credentials hidden. The whole output of a
// failed run goes to the diagnostics.
Result<json::Value> executeApiConfigScript(const ApiConfigScriptRequest& request, const ScriptRunOptions& options = {});

// Commit removes the folder; rollback undoes the journal from its last line
// to its first (restoring backups, deleting created files) and then removes
// the folder. A transaction that does not exist finishes at once. A failed
// rollback keeps the folder and can be repeated.
Status finishConfigTransaction(std::string_view identifier, bool commit, const ScriptRunOptions& options = {});

// At start-up, before any script runs: every transaction whose desktop is
// gone is rolled back (or only removed when it was finished already), its
// parameters file deleted first; left-over script files are removed. One
// diagnostics record (when `options.diagnostics` is set) says what was
// recovered.
std::vector<configscript::RecoveredTransaction> recoverConfigTransactions(const ScriptRunOptions& options = {});

}  // namespace orvane::desktop
