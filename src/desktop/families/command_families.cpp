#include "desktop/families/command_families.h"

#include "desktop/daemonclient/commands/daemon_commands.h"
#include "desktop/daemonclient/commands/diagnostics_commands.h"
#include "desktop/settings/commands/settings_commands.h"

namespace orvane::desktop {

void registerCommandFamilies(CommandRegistry& registry) {
  registerSettingsCommands(registry);
  registerDiagnosticsCommands(registry);
  registerDaemonCommands(registry);
}

}  // namespace orvane::desktop
