#pragma once
// The page's agent, task, runtime, environment and device commands.

#include "desktop/agents/agent_actions.h"
#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

// `sessions` is what the agent actions use of the terminal sessions.
void registerAgentCommands(CommandRegistry& registry, AgentSessionSide sessions = defaultAgentSessionSide());

}  // namespace orvane::desktop
