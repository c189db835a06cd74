#pragma once
// The page's commands over the task daemon's key-value state, task logs and
// the forced restart of the daemon.

#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

// daemon_state_get, daemon_state_put, agent_task_log,
// force_restart_task_daemon; each finds the managed TaskStore.
void registerDaemonCommands(CommandRegistry& registry);

}  // namespace orvane::desktop
