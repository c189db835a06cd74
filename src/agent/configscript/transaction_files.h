#pragma once
// The file work of a configuration transaction that the daemon and the
// desktop share: putting a journaled file back, the lock that marks a
// transaction's folder as owned by a live process, and the end of a folder.

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "platform/file_lock.h"

namespace orvane::configscript {

// Held (flock) in the folder for as long as the transaction's process lives.
inline constexpr std::string_view kOwnerLockFile = "owner.lock";
// A folder renamed to "<name>.finished" is committed or rolled back, only not
// removed yet.
inline constexpr std::string_view kFinishedSuffix = ".finished";
inline constexpr std::string_view kParametersFile = "parameters.json";

// Puts the bytes of `backup` over `target` through a temporary file and a
// rename, with the backup's mode, owner and extended attributes (those of
// the file before the script ran), so a reader never sees it half restored.
Status restoreFromBackup(const std::filesystem::path& backup, const std::filesystem::path& target);

// Deletes a file that the script created; one that is gone already is fine.
Status removeCreatedFile(const std::filesystem::path& target);

// Ends a folder for good: renamed to "<folder>.finished" first, so that a
// removal cut short is never taken for an open transaction, then removed
// (failures to remove are ignored).
void discardTransactionFolder(const std::filesystem::path& folder);

// Marks `folder` as this process's: the lock is held until the returned
// object is dropped or the process ends, however it ends.
Result<std::shared_ptr<platform::FileLock>> claimTransaction(const std::filesystem::path& folder);

}  // namespace orvane::configscript
