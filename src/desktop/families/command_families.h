#pragma once
// Every family of commands that has its bodies: the one list the program
// registers at start-up. A family adds its registration here.

#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

void registerCommandFamilies(CommandRegistry& registry);

}  // namespace orvane::desktop
