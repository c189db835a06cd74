#pragma once
// The desktop's folders: its data directory, "Orvane" in the user's data
// root ($LOCALAPPDATA when set and not blank, else the XDG data folder), and
// the logs folder inside it, which the agent program's workflow logs share.
// Neither is created here; each writer creates what it needs.

#include <filesystem>

#include "common/error.h"

namespace orvane::desktop {

// Fails with "无法确定 Orvane 数据目录：{}" when no absolute data root can be
// found (a relative one would land in whatever the working folder is).
Result<std::filesystem::path> dataDirectory();

// "logs" in the data directory; fails with "无法确定诊断日志目录：{}".
Result<std::filesystem::path> diagnosticsLogDirectory();

}  // namespace orvane::desktop
