#include "desktop/daemonclient/data_directory.h"

#include "common/gofmt.h"
#include "platform/folders.h"

namespace orvane::desktop {

Result<std::filesystem::path> dataDirectory() {
  const std::filesystem::path root = platform::dataRoot();
  if (!root.is_absolute()) return fail(sprintf("无法确定 Orvane 数据目录：data root %q is not absolute", root.string()));
  return root / "Orvane";
}

}  // namespace orvane::desktop
