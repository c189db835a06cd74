#include "desktop/families/command_families.h"

#include "desktop/settings/commands/settings_commands.h"

namespace orvane::desktop {

void registerCommandFamilies(CommandRegistry& registry) { registerSettingsCommands(registry); }

}  // namespace orvane::desktop
