#pragma once
// Where the system keeps its files: the POSIX stand-ins for the Windows
// known folders.

#include <filesystem>
#include <optional>

#include "common/error.h"

namespace orvane::platform {

// $LOCALAPPDATA when set and not blank (tests use it), else $XDG_DATA_HOME,
// else ~/.local/share.
std::filesystem::path dataRoot();
// dataRoot() when it is an absolute folder. Fails when it would be relative
// ("data root \"x\" is not absolute") or would lie in a home folder that
// neither $HOME nor the user database gives ("no home folder for uid N"),
// so callers never write relative to the working folder.
Result<std::filesystem::path> absoluteDataRoot();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path userCacheDir();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path userConfigDir();
// $XDG_RUNTIME_DIR, else /tmp/orvane-<uid>.
std::filesystem::path runtimeDir();
// $HOME, else the user database's home of this uid, else "/".
std::filesystem::path homeDir();
// The same without the last fallback: nullopt when neither gives one.
std::optional<std::filesystem::path> knownHomeDir();

// The executable of this process (/proc/self/exe) and its folder; empty when
// it cannot be read.
std::filesystem::path executablePath();
std::filesystem::path executableDir();

}  // namespace orvane::platform
