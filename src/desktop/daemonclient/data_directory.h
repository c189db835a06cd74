#pragma once
// The desktop's data directory: "Orvane" in the user's data root
// ($LOCALAPPDATA when set and not blank, else the XDG data folder).

#include <filesystem>

#include "common/error.h"

namespace orvane::desktop {

// Not created here. Fails with "无法确定 Orvane 数据目录：{}" when no data
// root can be found.
Result<std::filesystem::path> dataDirectory();

}  // namespace orvane::desktop
