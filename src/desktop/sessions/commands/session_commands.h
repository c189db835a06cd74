#pragma once
// The page's commands that start, stop, restart and rename sessions and
// choose their working directory, plus local_runtime_versions. Each finds
// the managed TaskStore and SessionStore on its own thread.

#include "desktop/commands/command_registry.h"
#include "desktop/sessions/session_neighbours.h"

namespace orvane::desktop {

// session_stop, session_restart, session_rename, default_working_directory,
// pick_working_directory (through the window's FolderPicker), local_runtime_versions.
void registerSessionControlCommands(CommandRegistry& registry, SessionNeighbours neighbours);

}  // namespace orvane::desktop
