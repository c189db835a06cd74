#include "desktop/settings/persistent_settings.h"

#include "platform/files.h"

namespace orvane::desktop {

PersistentSettings loadSettings(const Result<std::filesystem::path>& dataDirectory) {
  if (!dataDirectory) return {};
  auto text = platform::readFile(*dataDirectory / kSettingsFileName);
  if (!text) return {};
  return decodePersistentSettings(*text).value_or(PersistentSettings{});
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
