#pragma once
// A configuration generator run as a transaction: every file the script writes
// through Write-OrvaneConfigFile is journaled and backed up first, so the
// caller can keep the new files or put every one back as it was (content,
// mode, owner and extended attributes).
//
//   auto run = configscript::execute(ctx, plan.script, plan.interpreter, params);
//   if (!run) return fail(run.error());     // files already restored
//   Status stored = storePlan(...);          // never under the daemon lock
//   run->finish(stored.has_value());
//
// The transaction folder "orvane-route-config-<random>" in the temporary
// folder is private (0700) and holds the owner lock, parameters.json (0600,
// only while the script runs), the script, the journal and the backups
// "<i>.bak". The script and everything it starts end with the daemon; a
// transaction that the daemon left open when it died is rolled back by
// recoverAbandoned at the next start.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/configscript/recovery.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/file_lock.h"

namespace orvane::configscript {

inline constexpr std::chrono::seconds kDefaultTimeLimit{30};
inline constexpr std::string_view kTransactionPrefix = "orvane-route-config-";

struct Options {
  std::chrono::seconds timeLimit = kDefaultTimeLimit;
  // Where the transaction folder is made; empty: the system's temporary folder.
  std::filesystem::path tempRoot;
};

class Transaction {
 public:
  Transaction(std::filesystem::path directory, std::shared_ptr<platform::FileLock> owner)
      : directory_(std::move(directory)), owner_(std::move(owner)) {}

  const std::filesystem::path& directory() const { return directory_; }

  // Commit removes the folder and keeps the generator's files; it never reads
  // the journal and never fails. Rollback restores every journaled file
  // (newest line first) and then removes the folder; when a line cannot be
  // undone it stops with that error and the folder stays for inspection.
  Status finish(bool commit) const;

 private:
  std::filesystem::path directory_;
  // Marks the folder as a live process's own for as long as it is held.
  std::shared_ptr<platform::FileLock> owner_;
};

// Runs `script` with its prologue in front (interpreter "shell": bash;
// "powershell": pwsh where it is on PATH, refused with the clear text of
// kPowerShellMissing where it is not) with ORVANE_CONFIG_PARAMETERS naming
// parameters.json and ORVANE_CONFIG_TRANSACTION the transaction folder. Exit
// status 0 gives the open transaction; otherwise, or when the time limit or
// `ctx` ends the run (its whole process tree is killed), everything
// journaled is rolled back and the run fails with the cause: the program
// that could not start, or the exit status and the last lines of the
// script's error output (the parameters' texts hidden).
Result<Transaction> execute(const Context& ctx, std::string_view script, std::string_view interpreter,
                            const json::Value& parameters, const Options& options = {});

// Rolls back every transaction folder in the options' temporary folder whose
// process is gone (see recovery.h).
std::vector<RecoveredTransaction> recoverAbandoned(const Options& options = {});

}  // namespace orvane::configscript
