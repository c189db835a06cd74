#pragma once
// The desktop's own settings, "settings.json" in the data directory: whether
// client diagnostics are recorded and which system terminal the user
// prefers. Reading is strict (a broken file reads as the defaults as a
// whole); writing produces the same bytes for the same settings and replaces
// the file whole, so a failed save leaves the old file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

inline constexpr std::string_view kSettingsFileName = "settings.json";

struct PersistentSettings {
  bool enabled = true;
  std::optional<std::string> terminalPreference;
  bool operator==(const PersistentSettings&) const = default;
};

// Keys in any order, other keys ignored; a key given twice, a value of the
// wrong type, a byte-order mark or anything but white space after the
// object fails.
Result<PersistentSettings> readPersistentSettings(std::string_view text);

// Both keys in order, two-space indented, no line break at the end:
//   {
//     "enabled": true,
//     "terminalPreference": null
//   }
std::string writePersistentSettings(const PersistentSettings& settings);

// The settings in `dataDirectory`; the defaults when the folder is unknown or
// the file is missing, unreadable or broken. Never fails.
PersistentSettings loadSettings(const Result<std::filesystem::path>& dataDirectory);

// Creates the folder when needed and replaces the file. Failures: the data
// directory's own text, "无法创建本地设置目录：{}", "无法保存诊断日志设置：{}".
Status saveSettings(const Result<std::filesystem::path>& dataDirectory, const PersistentSettings& settings);

}  // namespace orvane::desktop
