#pragma once
// Which system terminal opens a session: the common terminal programs found
// on PATH are offered (x-terminal-emulator, the system's own choice, first),
// each named by its program; the saved preference counts while its program
// is offered, otherwise the first offered one is used.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "desktop/records/command_replies.h"
#include "desktop/settings/persistent_settings.h"

namespace orvane::desktop {

inline constexpr std::string_view kTerminalPlatform = "linux";
inline constexpr std::string_view kTerminalUnavailable = "所选终端不可用";

// For each program name, whether it can be run from PATH.
using ProgramsOnPath = std::function<std::vector<bool>(std::span<const std::string_view> programs)>;

// The terminal programs looked for, in the order offered.
const std::vector<std::string_view>& knownTerminalPrograms();

std::vector<TerminalOption> terminalOptions(const ProgramsOnPath& onPath);
TerminalSettings terminalSettings(const PersistentSettings& settings, const ProgramsOnPath& onPath);

// The reply to the page: {"platform", "selected", "options": [{"id", "label"}]}.
json::Value toJson(const TerminalSettings& settings);

}  // namespace orvane::desktop
