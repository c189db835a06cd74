#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/crypto.h"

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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  return FileHandle(path, std::move(fd));
}

Status FileHandle::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::pathError("write", path_.string(), errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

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

Status FileHandle::close() {
  // Linux releases the descriptor even when close reports a failure.
  if (::close(fd_.release()) != 0 && errno != EINTR) return fail(Error::pathError("close", path_.string(), errno));
  return {};
}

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

Status writeWholeFile(const fs::path& path, std::string_view data, mode_t permissions) {
  auto file = FileHandle::openForWriting(path, FileHandle::Mode::truncate, permissions);
  if (!file) return fail(file.error());
  auto written = file->write(data);
  auto closed = file->close();
  if (!written) return written;
  return closed;
}

Status renameFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int err = errno;
  std::string text = "rename " + from.string() + " " + to.string() + ": " + std::strerror(err);
  const auto colon = text.rfind(": ");
  if (text[colon + 2] >= 'A' && text[colon + 2] <= 'Z') text[colon + 2] = static_cast<char>(text[colon + 2] + 32);
  return fail(Error::fromErrno(std::move(text), err));
}

Status removeFileIfPresent(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(Error::pathError("remove", path.string(), errno));
}

Result<FileStatus> statFile(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return fail(Error::pathError("stat", path.string(), errno));
  }
  return FileStatus{true, S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size)};
}

}  // namespace orvane::platform
