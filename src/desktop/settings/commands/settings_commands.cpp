#include "desktop/settings/commands/settings_commands.h"

#include <algorithm>
#include <memory>
#include <string>

#include "desktop/daemonclient/data_directory.h"
#include "desktop/records/strict_records.h"
#include "platform/executable_search.h"

namespace orvane::desktop {
namespace {

json::Value diagnosticsSettings(bool enabled) {
  return strict::directValue(DiagnosticsSettings{enabled}, records::kDiagnosticsSettings);
}

Result<json::Value> autoStartSettings(const SettingsPlaces& places, LoginStartupChoice choice) {
  auto login = places.loginStartup();
  if (!login) return fail(login.error());
  auto enabled = syncLoginStartup(choice, *login);
  if (!enabled) return fail(enabled.error());
  return strict::directValue(AutoStartSettings{.supported = true, .enabled = *enabled}, records::kAutoStartSettings);
}

}  // namespace

SettingsPlaces userSettingsPlaces() {
  return {
      .dataDirectory = [] { return dataDirectory(); },
      // The page asks often; the folders of PATH rarely change.
      .programsOnPath = [cache = std::make_shared<platform::ProgramsOnPathCache>()](
                            std::span<const std::string_view> programs) { return cache->find(programs); },
      .loginStartup = [] { return userLoginStartupPlaces(); },
  };
}

void registerSettingsCommands(CommandRegistry& registry, SettingsPlaces settingsPlaces) {
  const auto places = std::make_shared<const SettingsPlaces>(std::move(settingsPlaces));
  const auto load = [places] { return loadSettings(places->dataDirectory()); };
  const auto terminals = [places, load] { return toJson(terminalSettings(load(), places->programsOnPath)); };

  registry.define(
      "set_diagnostics_enabled",
      [places, load](CommandContext&, bool enabled) -> Result<json::Value> {
        PersistentSettings settings = load();
        settings.enabled = enabled;
        if (auto saved = saveSettings(places->dataDirectory(), settings); !saved) return fail(saved.error());
        return diagnosticsSettings(enabled);
      },
      Arg<bool>{"enabled"});

  registry.define("diagnostics_settings", [load](CommandContext&) { return diagnosticsSettings(load().enabled); });

  registry.define(
      "set_auto_start_enabled",
      [places](CommandContext&, bool enabled) {
        return autoStartSettings(*places, enabled ? LoginStartupChoice::On : LoginStartupChoice::Off);
      },
      Arg<bool>{"enabled"});

  // Re-applies the saved choice to the autostart entry; not a pure read.
  registry.define("auto_start_settings",
                  [places](CommandContext&) { return autoStartSettings(*places, LoginStartupChoice::Saved); });

  registry.define("terminal_settings", [terminals](CommandContext&) { return terminals(); });

  registry.define(
      "set_terminal_preference",
      [places, load, terminals](CommandContext&, std::string terminalId) -> Result<json::Value> {
        const auto offered = terminalOptions(places->programsOnPath);
        if (std::none_of(offered.begin(), offered.end(),
                         [&](const TerminalOption& option) { return option.id == terminalId; })) {
          return fail(std::string(kTerminalUnavailable));
        }
        PersistentSettings settings = load();
        settings.terminalPreference = std::move(terminalId);
        if (auto saved = saveSettings(places->dataDirectory(), settings); !saved) return fail(saved.error());
        return terminals();
      },
      Arg<std::string>{"terminalId"});
}

}  // namespace orvane::desktop
