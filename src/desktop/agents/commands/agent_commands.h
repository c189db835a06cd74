#pragma once
// The page's commands over install tasks, app runtimes and the versions of
// the desktop and its daemon.

#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

void registerAgentCommands(CommandRegistry& registry);

}  // namespace orvane::desktop
