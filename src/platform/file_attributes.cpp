#include "platform/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPermissionBits = 07777;

// The names of the file's extended attributes; none when the file system
// keeps none (or this user may not list them).
std::vector<std::string> extendedNames(const fs::path& path) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return names;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::listxattr(path.c_str(), buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got <= 0) return names;
    buffer.resize(static_cast<std::size_t>(got));
    for (std::size_t start = 0; start < buffer.size();) {
      const std::size_t end = buffer.find('\0', start);
      names.emplace_back(buffer.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return names;
  }
  return names;
}

std::optional<std::string> extendedValue(const fs::path& path, const std::string& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
  return std::nullopt;
}

}  // namespace

Result<FileAttributes> readFileAttributes(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(Error::pathError("stat", path.string(), errno));
  FileAttributes attributes{info.st_mode & kPermissionBits, info.st_uid, info.st_gid, {}};
  for (std::string& name : extendedNames(path)) {
    if (auto value = extendedValue(path, name)) attributes.extended.emplace_back(std::move(name), std::move(*value));
  }
  return attributes;
}

Status applyFileAttributes(int fd, const FileAttributes& attributes, const fs::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(Error::pathError("stat", path.string(), errno));
  if ((info.st_uid != attributes.owner || info.st_gid != attributes.group) &&
      ::fchown(fd, attributes.owner, attributes.group) != 0)
    return fail(Error::pathError("chown", path.string(), errno));
  if (::fchmod(fd, attributes.mode & kPermissionBits) != 0) return fail(Error::pathError("chmod", path.string(), errno));
  // Extended attributes are kept where they can be: a file system without
  // them, or a namespace this user may not write, loses nothing else.
  for (const auto& [name, value] : attributes.extended) (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
  return {};
}

Status applyFileAttributesTo(const fs::path& path, const FileAttributes& attributes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  return applyFileAttributes(fd.get(), attributes, path);
}

Status writeFileWithAttributes(const fs::path& target, std::string_view data, const FileAttributes& attributes) {
  return writeFileAtomicPrepared(target, data, 0600, [&](int fd, const fs::path& temp) {
    return applyFileAttributes(fd, attributes, temp);
  });
}

Status copyFileWithAttributes(const fs::path& from, const fs::path& to) {
  auto attributes = readFileAttributes(from);
  if (!attributes) return fail(attributes.error());
  auto content = readFile(from);
  if (!content) return fail(content.error());
  UniqueFd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(Error::pathError("open", to.string(), errno));
  Status status = writeAll(fd.get(), *content, to);
  if (status) status = applyFileAttributes(fd.get(), *attributes, to);
  if (status && ::fsync(fd.get()) != 0) status = fail(Error::pathError("sync", to.string(), errno));
  if (status) status = closeFile(std::move(fd), to);
  if (!status) ::unlink(to.c_str());
  return status;
}

Result<fs::path> resolveLinkedFile(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  return canonicalPath(path);
}

}  // namespace orvane::platform
