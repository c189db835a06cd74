#pragma once
// One desktop per user: an exclusive lock on
// "<runtime dir>/orvane/Orvane-Desktop.lock", held until the process ends.
// (The daemon is per user too, so a second desktop of the same user would
// only compete with the first for it.)

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/file_lock.h"

namespace orvane::desktop {

inline constexpr std::string_view kSecondInstance = "Orvane Desktop 已在运行；已拒绝启动第二个实例";

// Managed state: keeps the lock for the life of the process.
struct SingleInstanceLock {
  platform::FileLock lock;
};

// Fails with kSecondInstance while another desktop holds the lock, and with
// "无法创建 Desktop 单实例锁（系统错误 {}）" (the errno) when the lock
// cannot be taken at all.
Result<SingleInstanceLock> ensureSingleInstance();
Result<SingleInstanceLock> ensureSingleInstanceAt(const std::filesystem::path& lockFile);

}  // namespace orvane::desktop
