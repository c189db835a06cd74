#pragma once
// The desktop's own settings, "settings.json" in the data directory: whether
// client diagnostics are recorded and which system terminal the user
// prefers. The record and its strict reading and exact writing are those of
// the desktop's records; a broken file reads as the defaults as a whole, and
// a save replaces the file whole, so a failed save leaves the old file.

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "desktop/records/helper_outputs.h"

namespace orvane::desktop {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The settings in `dataDirectory`; the defaults when the folder is unknown or
// the file is missing, unreadable or broken. Never fails.
PersistentSettings loadSettings(const Result<std::filesystem::path>& dataDirectory);

// Creates the folder when needed and replaces the file. Failures: the data
// directory's own text, "无法创建本地设置目录：{}", "无法保存诊断日志设置：{}".
Status saveSettings(const Result<std::filesystem::path>& dataDirectory, const PersistentSettings& settings);

}  // namespace orvane::desktop
