#pragma once
// Where the system keeps its files: the POSIX stand-ins for the Windows
// known folders.

#include <filesystem>

namespace orvane::platform {

// $LOCALAPPDATA when set and not blank (tests use it), else $XDG_DATA_HOME,
// else ~/.local/share.
std::filesystem::path dataRoot();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path userCacheDir();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path userConfigDir();
// $XDG_RUNTIME_DIR, else /tmp/orvane-<uid>.
std::filesystem::path runtimeDir();
// $HOME, else the user database's home of this uid.
std::filesystem::path homeDir();

// The executable of this process (/proc/self/exe) and its folder; empty when
// it cannot be read.
std::filesystem::path executablePath();
std::filesystem::path executableDir();

}  // namespace orvane::platform
