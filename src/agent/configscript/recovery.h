#pragma once
// Start-up recovery of configuration transactions whose process died (the
// desktop or the daemon killed while a script ran, or before the page
// finished the transaction): each is rolled back from its journal, or only
// removed where it had already been committed or rolled back, and its
// parameters file (which holds keys) is deleted first, whatever follows.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::configscript {

struct RecoveredTransaction {
  std::string name;     // the folder's name
  bool rolledBack = false;  // false: it had been finished and was only removed
  std::size_t files = 0;    // journal lines undone
  std::optional<std::string> failure;  // the rollback's error; the folder stays
};

// Rolls the folder back and removes it; the number of journal lines undone.
using RollbackFolder = std::function<Result<std::size_t>(const std::filesystem::path& folder)>;

// Every folder in `root` that `isTransaction` accepts by name, that belongs to
// this user and whose owner lock is free (its process is gone). A folder held
// by a live process is left alone.
std::vector<RecoveredTransaction> recoverAbandonedTransactions(
    const std::filesystem::path& root, const std::function<bool(std::string_view name)>& isTransaction,
    const RollbackFolder& rollback);

// One line for a record: "3 configuration transactions recovered: a (rolled
// back, 2 files), b (already finished, removed), c (rollback failed: ...)".
std::string describeRecovery(const std::vector<RecoveredTransaction>& recovered);

}  // namespace orvane::configscript
