#pragma once
// A configuration generator run as a transaction: every file the script writes
// through Write-OrvaneConfigFile is journaled and backed up first, so the
// caller can keep the new files or put every one back as it was.
//
//   auto run = configscript::execute(ctx, plan.script, plan.interpreter, params);
//   if (!run) return fail(run.error());     // files already restored
//   Status stored = storePlan(...);          // never under the daemon lock
//   run->finish(stored.has_value());
//
// The transaction folder "orvane-route-config-<random>" in the temporary
// folder is private (0700) and holds parameters.json (0600), apply.sh, the
// journal and the backups "<i>.bak".

#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::configscript {

inline constexpr std::chrono::seconds kDefaultTimeLimit{30};

struct Options {
  std::chrono::seconds timeLimit = kDefaultTimeLimit;
  // Where the transaction folder is made; empty: the system's temporary folder.
  std::filesystem::path tempRoot;
};

class Transaction {
 public:
  explicit Transaction(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const { return directory_; }

  // Commit removes the folder and keeps the generator's files; it never reads
  // the journal and never fails. Rollback restores every journaled file
  // (newest line first) and then removes the folder; when a line cannot be
  // undone it stops with that error and the folder stays for inspection.
  Status finish(bool commit) const;

 private:
  std::filesystem::path directory_;
};

// Runs `script` (interpreter "shell": bash with the prologue in front) with
// ORVANE_CONFIG_PARAMETERS naming parameters.json and
// ORVANE_CONFIG_TRANSACTION the transaction folder. Exit status 0 gives the
// open transaction; otherwise, or when the time limit or `ctx` ends the run
// (its whole process tree is killed), everything journaled is rolled back
// and the run fails.
Result<Transaction> execute(const Context& ctx, std::string_view script, std::string_view interpreter,
                            const json::Value& parameters, const Options& options = {});

}  // namespace orvane::configscript
