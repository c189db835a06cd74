#pragma once
// Folders that only this user may control: the runtime folder of the
// system's sockets and locks.

#include <filesystem>

#include "common/error.h"

namespace orvane::platform {

// Creates `dir` (0700) when missing and checks that only this user (or root)
// controls it: a real folder owned by us or root, closed to others' writes
// and, when `privateOnly`, to everybody else. A folder that fails the check
// gives an error carrying EACCES.
Status ensureOwnFolder(const std::filesystem::path& dir, bool privateOnly);

// "<runtime dir>/orvane", created and checked: the runtime folder itself may
// be the /tmp fallback, a predictable name, so both levels are checked.
Result<std::filesystem::path> privateRuntimeFolder();

}  // namespace orvane::platform
