#pragma once
// The commands of the agents' configuration and API routing: the agent
// configuration adapter commands, configuration files, API configuration
// scripts, local API routes, routing actions, the API catalog refresh and
// the reachability check.

#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

void registerAgentConfigCommands(CommandRegistry& registry);

}  // namespace orvane::desktop
