#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace orvane::platform {

Result<FileLock> tryLockFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(Error::pathError("lock", path.string(), errno));
  return FileLock(std::move(fd));
}

bool isLockHeldElsewhere(const Error& error) { return error.isErrno(EWOULDBLOCK); }

}  // namespace orvane::platform
