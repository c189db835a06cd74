#include "desktop/shell/single_instance.h"

#include "common/gofmt.h"
#include "platform/private_folder.h"

namespace orvane::desktop {
namespace {

Error lockUnavailable(const Error& cause) {
  // A failure without a system error (a folder that is not ours) reports
  // the access error it amounts to.
  const int code = cause.errnum() != 0 ? cause.errnum() : 13;
  return Error(sprintf("无法创建 Desktop 单实例锁（系统错误 %d）", code), cause);
}

}  // namespace

Result<SingleInstanceLock> ensureSingleInstanceAt(const std::filesystem::path& lockFile) {
  auto lock = platform::tryLockFile(lockFile);
  if (!lock) {
    if (platform::isLockHeldElsewhere(lock.error())) return fail(std::string(kSecondInstance));
    return fail(lockUnavailable(lock.error()));
  }
  return SingleInstanceLock{std::move(*lock)};
}

Result<SingleInstanceLock> ensureSingleInstance() {
  auto folder = platform::privateRuntimeFolder();
  if (!folder) return fail(lockUnavailable(folder.error()));
  return ensureSingleInstanceAt(*folder / "Orvane-Desktop.lock");
}

}  // namespace orvane::desktop
