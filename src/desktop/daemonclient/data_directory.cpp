#include "desktop/daemonclient/data_directory.h"

#include "platform/folders.h"

namespace orvane::desktop {

Result<std::filesystem::path> dataDirectory() {
  auto root = platform::absoluteDataRoot();
  if (!root) return fail("无法确定 Orvane 数据目录：" + root.error().message());
  return *root / "Orvane";
}

Result<std::filesystem::path> diagnosticsLogDirectory() {
  auto root = platform::absoluteDataRoot();
  if (!root) return fail("无法确定诊断日志目录：" + root.error().message());
  return *root / "Orvane" / "logs";
}

}  // namespace orvane::desktop
