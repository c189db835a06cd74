#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/crypto.h"
#include "platform/files.h"

namespace orvane::platform {
namespace fs = std::filesystem;

Result<FileHandle> FileHandle::openForWriting(const fs::path& path, Mode mode, mode_t permissions) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (mode) {
    case Mode::truncate:
      flags |= O_TRUNC;
      break;
    case Mode::append:
      flags |= O_APPEND;
      break;
    case Mode::exclusive:
      flags |= O_EXCL;
      break;
  }
  UniqueFd fd(::open(path.c_str(), flags, permissions));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  return FileHandle(path, std::move(fd));
}

Result<FileHandle> FileHandle::openForReading(const fs::path& path) {
  auto fd = openForRead(path);
  if (!fd) return fail(fd.error());
  return FileHandle(path, std::move(*fd));
}

Status FileHandle::write(std::string_view data) { return writeAll(fd_.get(), data, path_); }

Result<std::size_t> FileHandle::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::pathError("read", path_.string(), errno));
  }
}

Status FileHandle::setPermissions(mode_t permissions) {
  if (::fchmod(fd_.get(), permissions) != 0) return fail(Error::pathError("chmod", path_.string(), errno));
  return {};
}

Status FileHandle::sync() {
  if (::fsync(fd_.get()) != 0) return fail(Error::pathError("sync", path_.string(), errno));
  return {};
}

Status FileHandle::close() { return closeFile(std::move(fd_), path_); }

Result<FileHandle> createTempFile(const fs::path& dir, std::string_view prefix, mode_t permissions) {
  for (int attempt = 0;; ++attempt) {
    auto random = crypto::randomBytes(4);
    if (!random) return fail(random.error());
    std::uint32_t number = 0;
    std::memcpy(&number, random->data(), sizeof number);
    const fs::path path = dir / (std::string(prefix) + std::to_string(number));
    auto file = FileHandle::openForWriting(path, FileHandle::Mode::exclusive, permissions);
    if (file || !file.error().isErrno(EEXIST) || attempt >= 10000) return file;
  }
}

}  // namespace orvane::platform
