#include "desktop/families/command_families.h"

#include "desktop/agentconfig/commands/agentconfig_commands.h"
#include "desktop/agents/commands/agent_commands.h"
#include "desktop/daemonclient/commands/daemon_commands.h"
#include "desktop/daemonclient/commands/diagnostics_commands.h"
#include "desktop/sessions/commands/session_commands.h"
#include "desktop/sessions/commands/session_view_commands.h"
#include "desktop/settings/commands/settings_commands.h"
#include "desktop/shell/opening/opening_commands.h"
#include "desktop/update/update_commands.h"

namespace orvane::desktop {

void registerCommandFamilies(CommandRegistry& registry) {
  registerSettingsCommands(registry);
  registerDiagnosticsCommands(registry);
  registerDaemonCommands(registry);
  registerOpeningCommands(registry);
  registerUpdateCommands(registry);
  registerSessionControlCommands(registry, defaultSessionNeighbours());
  registerSessionCommands(registry);
  registerAgentConfigCommands(registry);
  registerAgentCommands(registry);
}

}  // namespace orvane::desktop
