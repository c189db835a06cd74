#include "desktop/settings/persistent_settings.h"

#include "common/json.h"
#include "desktop/commands/strict_json.h"
#include "platform/files.h"

namespace orvane::desktop {

Result<PersistentSettings> readPersistentSettings(std::string_view text) {
  auto value = parseStrictJson(text);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail("settings are not an object");
  PersistentSettings settings;
  if (const auto enabled = value->find("enabled"); enabled != value->end()) {
    if (!enabled->is_boolean()) return fail("enabled is not a boolean");
    settings.enabled = enabled->get<bool>();
  }
  if (const auto terminal = value->find("terminalPreference"); terminal != value->end()) {
    if (terminal->is_string()) {
      settings.terminalPreference = terminal->get<std::string>();
    } else if (!terminal->is_null()) {
      return fail("terminalPreference is neither a text nor null");
    }
  }
  return settings;
}

std::string writePersistentSettings(const PersistentSettings& settings) {
  const json::Value terminal =
      settings.terminalPreference ? json::Value(*settings.terminalPreference) : json::Value(nullptr);
  return std::string("{\n  \"enabled\": ") + (settings.enabled ? "true" : "false") + ",\n  \"terminalPreference\": " +
         terminal.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n}";
}

PersistentSettings loadSettings(const Result<std::filesystem::path>& dataDirectory) {
  if (!dataDirectory) return {};
  auto text = platform::readFile(*dataDirectory / kSettingsFileName);
  if (!text) return {};
  return readPersistentSettings(*text).value_or(PersistentSettings{});
}

Status saveSettings(const Result<std::filesystem::path>& dataDirectory, const PersistentSettings& settings) {
  if (!dataDirectory) return fail(dataDirectory.error());
  if (auto made = platform::ensureDir(*dataDirectory); !made) {
    return fail(Error("无法创建本地设置目录：" + made.error().message(), made.error()));
  }
  // Replaced whole: a torn write would read as the defaults and silently
  // switch diagnostics back on.
  if (auto written = platform::writeFileAtomic(*dataDirectory / kSettingsFileName, writePersistentSettings(settings));
      !written) {
    return fail(Error("无法保存诊断日志设置：" + written.error().message(), written.error()));
  }
  return {};
}

}  // namespace orvane::desktop
