#pragma once
// The page's command for opening web links: open_external_url. (The log
// folder's open_log_directory belongs to the client diagnostics.)

#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

void registerOpeningCommands(CommandRegistry& registry);

}  // namespace orvane::desktop
