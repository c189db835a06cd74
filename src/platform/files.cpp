#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/crypto.h"
#include "common/encoding.h"
#include "platform/standard_streams.h"
#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Go's *LinkError: "rename <old> <new>: <reason>".
Error linkError(std::string_view op, const fs::path& from, const fs::path& to, int errnum) {
  std::string text(op);
  text.append(" ").append(from.string()).append(" ").append(to.string()).append(": ");
  text.append(lowerFirst(std::strerror(errnum)));
  return Error::fromErrno(std::move(text), errnum);
}

Status syncPath(const fs::path& path, int fd) {
  if (::fsync(fd) != 0) return fail(Error::pathError("sync", path.string(), errno));
  return {};
}

Status syncDir(const fs::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(Error::pathError("open", dir.string(), errno));
  return syncPath(dir, fd.get());
}

// A fresh file next to `target`, created exclusively.
Result<std::pair<fs::path, UniqueFd>> createTemp(const fs::path& target, mode_t mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (int attempt = 0;; ++attempt) {
    auto suffix = crypto::randomBytes(8);
    if (!suffix) return fail(suffix.error());
    fs::path temp = dir / ("." + target.filename().string() + ".tmp-" + encoding::hexEncode(*suffix));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return std::pair{std::move(temp), std::move(fd)};
    if (errno != EEXIST || attempt >= 10) return fail(Error::pathError("open", temp.string(), errno));
  }
}

Status renamePath(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(linkError("rename", from, to, errno));
  return {};
}

// Moves `from` onto `to` only while nothing is there.
Status renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(linkError("rename", from, to, errno));
  // A file system without the flag: a hard link also refuses an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(linkError("link", from, to, errno));
  ::unlink(from.c_str());
  return {};
}

// Writes `data` to a fresh temporary file beside `target`, flushes it, and
// publishes it with `publish`; the temporary file never stays behind.
Status writeThroughTemp(const fs::path& target, std::string_view data, mode_t mode,
                        Status (*publish)(const fs::path&, const fs::path&), const PrepareTemp& prepare = {}) {
  auto temp = createTemp(target, mode);
  if (!temp) return fail(temp.error());
  auto& [tempPath, fd] = *temp;
  Status written = writeAll(fd.get(), data, tempPath);
  if (written && prepare) written = prepare(fd.get(), tempPath);
  if (written) written = syncPath(tempPath, fd.get());
  if (written && ::close(fd.release()) != 0) written = fail(Error::pathError("close", tempPath.string(), errno));
  if (written) written = publish(tempPath, target);
  if (!written) {
    fd.reset();
    ::unlink(tempPath.c_str());
    return written;
  }
  return syncDir(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

}  // namespace

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  if (const int err = writeFully(fd, data); err != 0) return fail(Error::pathError("write", path.string(), err));
  return {};
}

Status writeFileAtomic(const fs::path& target, std::string_view data, mode_t mode) {
  return writeThroughTemp(target, data, mode, renamePath);
}

Status writeFileAtomicPrepared(const fs::path& target, std::string_view data, mode_t mode, const PrepareTemp& prepare) {
  return writeThroughTemp(target, data, mode, renamePath, prepare);
}

Status createFileAtomic(const fs::path& target, std::string_view data, mode_t mode) {
  return writeThroughTemp(target, data, mode, renameNoReplace);
}

Status replaceFile(const fs::path& tempPath, const fs::path& targetPath) {
  if (renamePath(tempPath, targetPath)) return {};
  if (auto removed = removePath(targetPath); !removed && !removed.error().isNotExist()) return removed;
  return renamePath(tempPath, targetPath);
}

Result<UniqueFd> openForRead(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  return fd;
}

Result<UniqueFd> openRegularFileNoFollow(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(Error::pathError("stat", path.string(), errno));
  if (!S_ISREG(info.st_mode)) return fail(Error::pathError("open", path.string(), EINVAL));
  return fd;
}

Result<fs::path> canonicalPath(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(Error::pathError("realpath", path.string(), errno));
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

Status changeModeOf(int fd, mode_t mode, const fs::path& path) {
  if (::fchmod(fd, mode) != 0) return fail(Error::pathError("chmod", path.string(), errno));
  return {};
}

Result<std::string> readAll(int fd, const fs::path& path) {
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::pathError("read", path.string(), errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> readFile(const fs::path& path) {
  auto fd = openForRead(path);
  if (!fd) return fail(fd.error());
  return readAll(fd->get(), path);
}

Result<FileTail> readFileTail(const fs::path& path, std::size_t limit) {
  auto fd = openForRead(path);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(Error::pathError("stat", path.string(), errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > limit ? size - limit : 0;
  if (::lseek(fd->get(), static_cast<off_t>(start), SEEK_SET) < 0) {
    return fail(Error::pathError("seek", path.string(), errno));
  }
  FileTail tail;
  tail.cut = start > 0;
  tail.data.resize(limit);
  std::size_t got = 0;
  while (got < tail.data.size()) {
    const ssize_t n = ::read(fd->get(), tail.data.data() + got, tail.data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::pathError("read", path.string(), errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.data.resize(got);
  return tail;
}

Status closeFile(UniqueFd fd, const fs::path& path) {
  if (::close(fd.release()) != 0) return fail(Error::pathError("close", path.string(), errno));
  return {};
}

Status createExclusiveFile(const fs::path& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  Status status = writeAll(fd.get(), data, path);
  if (status) status = syncPath(path, fd.get());
  if (status) status = closeFile(std::move(fd), path);
  if (!status) ::unlink(path.c_str());
  return status;
}

Status ensurePrivateFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  if (::fchmod(fd.get(), 0600) != 0) return fail(Error::pathError("chmod", path.string(), errno));
  return {};
}

Status changeMode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(Error::pathError("chmod", path.string(), errno));
  return {};
}

Result<UniqueFd> openForAppend(const fs::path& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  return fd;
}

Status ensureDir(const fs::path& path, mode_t mode) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(Error::pathError("mkdir", path.string(), ENOTDIR));
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = ensureDir(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int err = errno;
  // Someone else may have made it meanwhile.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(Error::pathError("mkdir", path.string(), err));
}

Status writeWholeFile(const fs::path& path, std::string_view data, mode_t permissions) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  Status written = writeAll(fd.get(), data, path);
  if (::close(fd.release()) != 0 && written) written = fail(Error::pathError("close", path.string(), errno));
  return written;
}

Status renameFile(const fs::path& from, const fs::path& to) { return renamePath(from, to); }

Result<FileStatus> fileStatus(const fs::path& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(Error::pathError(followLinks ? "stat" : "lstat", path.string(), errno));
  FileStatus status;
  status.modifiedNanos = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  status.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(status.modifiedNanos)));
  status.size = static_cast<std::int64_t>(st.st_size);
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.symlink = S_ISLNK(st.st_mode);
  return status;
}

bool isDirectory(const fs::path& path) {
  const auto status = fileStatus(path);
  return status && status->directory;
}

bool isRegularFile(const fs::path& path) {
  const auto status = fileStatus(path);
  return status && status->regular;
}

namespace {

bool entryIsDir(int dirFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<DirectoryEntry>> listDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::pathError("open", dir.string(), errno));
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(Error::pathError("fdopendir", dir.string(), err));
  }
  std::vector<DirectoryEntry> entries;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(DirectoryEntry{entry->d_name, entryIsDir(::dirfd(stream), *entry)});
  }
  ::closedir(stream);
  if (err != 0) return fail(Error::pathError("readdirent", dir.string(), err));
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

void removeFile(const fs::path& path) { ::unlink(path.c_str()); }

fs::path canonicalOrKeep(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

// Go's os.Remove: a file or an empty folder.
Status removePath(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // rmdir of a file says ENOTDIR; any other rmdir failure is the real reason.
  if (errno != ENOTDIR) err = errno;
  return fail(Error::pathError("remove", path.string(), err));
}

void removeTree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace orvane::platform
