#pragma once
// The page's session commands of the list, the recovery index, the in-app
// terminal stream, the poll and resize, the system terminal and the session
// folder.

#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

void registerSessionCommands(CommandRegistry& registry);

}  // namespace orvane::desktop
