#pragma once
// The page's update commands: desktop_update_info, desktop_download_update
// (one download at a time, progress on its channel) and
// desktop_install_update (installs a verified package with the system's
// package tool and ends the desktop).

#include <filesystem>
#include <functional>
#include <string>

#include "common/error.h"
#include "desktop/commands/command_registry.h"
#include "desktop/update/update_install.h"

namespace orvane::desktop {

struct UpdatePlaces {
  std::function<Result<std::filesystem::path>()> dataDirectory;
  std::function<std::string()> publisherKey;
  // Asks the application to exit with status 0 by its ordinary path.
  std::function<void(CommandContext&)> requestExit;
  // A file of authorities that downloads trust besides the system's.
  std::function<std::filesystem::path()> extraCaFile = [] { return std::filesystem::path(); };
  // How a verified package is installed.
  PackageInstallCommand installCommand = systemPackageInstallCommand;
};

// The data directory, the publisher key and authority settings, and the
// shell's exit.
UpdatePlaces desktopUpdatePlaces();

void registerUpdateCommands(CommandRegistry& registry, UpdatePlaces places = desktopUpdatePlaces());

}  // namespace orvane::desktop
