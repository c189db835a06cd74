#include "agent/configscript/transaction_files.h"

#include "platform/file_attributes.h"
#include "platform/files.h"

namespace orvane::configscript {

namespace fs = std::filesystem;

Status restoreFromBackup(const fs::path& backup, const fs::path& target) {
  auto attributes = platform::readFileAttributes(backup);
  if (!attributes) return fail(attributes.error());
  auto content = platform::readFile(backup);
  if (!content) return fail(content.error());
  return platform::writeFileWithAttributes(target, *content, *attributes);
}

Status removeCreatedFile(const fs::path& target) {
  if (auto removed = platform::removePath(target); !removed && !removed.error().isNotExist()) return removed;
  return {};
}

void discardTransactionFolder(const fs::path& folder) {
  fs::path finished = folder;
  if (!folder.filename().string().ends_with(kFinishedSuffix)) {
    finished += std::string(kFinishedSuffix);
    if (!platform::renameFile(folder, finished)) finished = folder;
  }
  platform::removeTree(finished);
}

Result<std::shared_ptr<platform::FileLock>> claimTransaction(const fs::path& folder) {
  auto lock = platform::tryLockFile(folder / kOwnerLockFile);
  if (!lock) return fail(lock.error());
  return std::make_shared<platform::FileLock>(std::move(*lock));
}

}  // namespace orvane::configscript
