#include "agent/configscript/recovery.h"

#include "agent/configscript/transaction_files.h"
#include "platform/files.h"
#include "platform/private_folder.h"

namespace orvane::configscript {

namespace fs = std::filesystem;

std::vector<RecoveredTransaction> recoverAbandonedTransactions(
    const fs::path& root, const std::function<bool(std::string_view name)>& isTransaction,
    const RollbackFolder& rollback) {
  std::vector<RecoveredTransaction> recovered;
  auto entries = platform::listDirectory(root);
  if (!entries) return recovered;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.isDir || !isTransaction(entry.name)) continue;
    const fs::path folder = root / entry.name;
    // Only a folder of this user's own making is read or removed.
    if (!platform::ensureOwnFolder(folder, true)) continue;
    // Held until this folder is dealt with, so nothing else takes it meanwhile.
    auto owner = claimTransaction(folder);
    if (!owner) continue;
    platform::removeFile(folder / kParametersFile);
    RecoveredTransaction outcome;
    outcome.name = entry.name;
    if (entry.name.ends_with(kFinishedSuffix)) {
      platform::removeTree(folder);
    } else if (auto undone = rollback(folder); undone) {
      outcome.rolledBack = true;
      outcome.files = *undone;
    } else {
      outcome.rolledBack = true;
      outcome.failure = undone.error().message();
    }
    recovered.push_back(std::move(outcome));
  }
  return recovered;
}

std::string describeRecovery(const std::vector<RecoveredTransaction>& recovered) {
  std::string text = std::to_string(recovered.size()) +
                     (recovered.size() == 1 ? " configuration transaction recovered: " : " configuration transactions recovered: ");
  for (std::size_t i = 0; i < recovered.size(); ++i) {
    const RecoveredTransaction& r = recovered[i];
    if (i > 0) text += ", ";
    text += r.name + " (";
    if (r.failure) text += "rollback failed, backups retained: " + *r.failure;
    else if (r.rolledBack) text += "rolled back, " + std::to_string(r.files) + (r.files == 1 ? " file" : " files");
    else text += "already finished, removed";
    text += ")";
  }
  return text;
}

}  // namespace orvane::configscript
