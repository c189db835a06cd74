#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

Result<std::uint64_t> freeDiskBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    const int err = errno;
    return fail(Error::fromErrno("statvfs " + path.string() + ": " + std::strerror(err), err));
  }
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace orvane::platform
