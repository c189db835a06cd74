#pragma once
// The six settings commands: diagnostics on or off, start at login, and the
// system terminal.

#include <filesystem>
#include <functional>

#include "common/error.h"
#include "desktop/commands/command_registry.h"
#include "desktop/settings/terminal_choice.h"
#include "desktop/shell/login_startup.h"

namespace orvane::desktop {

// Where the commands find what they read and change.
struct SettingsPlaces {
  std::function<Result<std::filesystem::path>()> dataDirectory;
  ProgramsOnPath programsOnPath;
  std::function<Result<LoginStartupPlaces>()> loginStartup;
};

// This user's data directory, PATH and login start.
SettingsPlaces userSettingsPlaces();

void registerSettingsCommands(CommandRegistry& registry, SettingsPlaces places = userSettingsPlaces());

}  // namespace orvane::desktop
