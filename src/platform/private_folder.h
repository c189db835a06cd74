#pragma once
// Folders that only this user controls, for files that others must not plant
// or read (sockets, scripts, working folders of child programs).

#include <filesystem>

#include "common/error.h"

namespace orvane::platform {

// Creates `dir` (0700) when missing and checks that only this user (or root)
// controls it: owned by us or root, a real folder (not a link), and, when
// `privateOnly`, closed to everybody else; otherwise not writable by others.
// The parent must exist. A folder that fails the check gives an error
// carrying EACCES.
Status ensureOwnFolder(const std::filesystem::path& dir, bool privateOnly);

// "<runtime dir>/orvane", created and checked: the runtime folder itself may
// be the /tmp fallback, a predictable name, so both levels are checked.
Result<std::filesystem::path> privateRuntimeFolder();

}  // namespace orvane::platform
