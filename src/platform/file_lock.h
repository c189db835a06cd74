#pragma once
// An exclusive advisory lock on a file (flock), held for as long as the
// object lives; the system drops it when the process ends however it ends.

#include <filesystem>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// Opens (creating, 0600, never through a symbolic link) and locks `path`
// without waiting. Another holder gives an error carrying EWOULDBLOCK; see
// isLockHeldElsewhere.
Result<FileLock> tryLockFile(const std::filesystem::path& path);

// True when the failure of tryLockFile means somebody else holds the lock.
bool isLockHeldElsewhere(const Error& error);

}  // namespace orvane::platform
