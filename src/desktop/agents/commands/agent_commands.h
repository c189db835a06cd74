#pragma once
// The page's agent, task, runtime, environment and device commands.

#include <functional>

#include "desktop/agents/agent_actions.h"
#include "desktop/commands/command_registry.h"
#include "desktop/sessions/session_neighbours.h"

namespace orvane::desktop {

// What the agent actions use of the terminal sessions, for one command.
using SessionSideFactory = std::function<AgentSessionSide(CommandContext&)>;

// The desktop's session layer over the managed TaskStore and SessionStore
// (the stand-ins of defaultAgentSessionSide() without them).
SessionSideFactory sessionLayerSide(SessionNeighbours neighbours);

void registerAgentCommands(CommandRegistry& registry,
                           SessionSideFactory sessions = sessionLayerSide(defaultSessionNeighbours()));

}  // namespace orvane::desktop
