#pragma once
// Folders that only this user controls, for files that others must not plant
// or read (sockets, scripts, working folders of child programs).

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace orvane::platform {

// Creates `dir` (0700) when missing and checks that only this user (or root)
// controls it: owned by us or root, a real folder (not a link), and, when
// `privateOnly`, closed to everybody else; otherwise not writable by others.
// The parent must exist. A folder that fails the check gives an error
// carrying EACCES.
Status ensureOwnFolder(const std::filesystem::path& dir, bool privateOnly);

// A new folder "<base>/<prefix><random>" that this call created (0700), so
// nobody else can have planted it or its contents, checked to be ours and
// private before it is returned. Fails as Go's os.MkdirTemp words it
// ("mkdirtemp <base>/<prefix>*: <reason>").
Result<std::filesystem::path> makePrivateTempFolder(const std::filesystem::path& base, std::string_view prefix);

// The system's temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path tempDir();

// "<runtime dir>/orvane", created and checked: the runtime folder itself may
// be the /tmp fallback, a predictable name, so both levels are checked.
Result<std::filesystem::path> privateRuntimeFolder();

}  // namespace orvane::platform
