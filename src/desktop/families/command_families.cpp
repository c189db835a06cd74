#include "desktop/families/command_families.h"

#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/settings/commands/settings_commands.h"
#include "desktop/settings/persistent_settings.h"

namespace orvane::desktop {

void registerCommandFamilies(CommandRegistry& registry) {
  // The user's diagnostics switch is the settings file's, read anew each time.
  setDiagnosticsSwitch([] { return loadSettings(dataDirectory()).enabled; });
  registerSettingsCommands(registry);
}

}  // namespace orvane::desktop
