#include "desktop/settings/terminal_choice.h"

#include <algorithm>

#include "desktop/records/strict_records.h"

namespace orvane::desktop {

const std::vector<std::string_view>& knownTerminalPrograms() {
  static const std::vector<std::string_view> programs = {
      "x-terminal-emulator", "gnome-terminal", "kgx",     "ptyxis", "konsole",  "xfce4-terminal", "mate-terminal",
      "lxterminal",          "qterminal",      "tilix",   "terminator", "alacritty", "kitty",     "wezterm",
      "foot",                "xterm",
  };
  return programs;
}

std::vector<TerminalOption> terminalOptions(const ProgramsOnPath& onPath) {
  const auto& programs = knownTerminalPrograms();
  const std::vector<bool> found = onPath(programs);
  std::vector<TerminalOption> options;
  for (std::size_t i = 0; i < programs.size() && i < found.size(); ++i) {
    if (found[i]) options.push_back({std::string(programs[i]), std::string(programs[i])});
  }
  return options;
}

TerminalSettings terminalSettings(const PersistentSettings& settings, const ProgramsOnPath& onPath) {
  TerminalSettings result{std::string(kTerminalPlatform), {}, terminalOptions(onPath)};
  const auto offered = [&](const std::string& id) {
    return std::any_of(result.options.begin(), result.options.end(),
                       [&](const TerminalOption& option) { return option.id == id; });
  };
  if (settings.terminalPreference && offered(*settings.terminalPreference)) {
    result.selected = *settings.terminalPreference;
  } else if (!result.options.empty()) {
    result.selected = result.options.front().id;
  }
  return result;
}

json::Value toJson(const TerminalSettings& settings) {
  return strict::directValue(settings, records::kTerminalSettings);
}

}  // namespace orvane::desktop
