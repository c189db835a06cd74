#include "agent/sessionadapter/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/unicode.h"
#include "platform/unique_fd.h"

namespace orvane::sessionadapter {
namespace {

bool entryIsDir(int dirFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<DirEntry>> readDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::pathError("open", dir.string(), errno));
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(Error::pathError("fdopendir", dir.string(), err));
  }
  std::vector<DirEntry> entries;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(DirEntry{entry->d_name, entryIsDir(::dirfd(stream), *entry)});
  }
  ::closedir(stream);
  if (err != 0) return fail(Error::pathError("readdirent", dir.string(), err));
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::vector<DirEntry> readDirOrEmpty(const std::filesystem::path& dir) {
  auto entries = readDir(dir);
  return entries ? std::move(*entries) : std::vector<DirEntry>{};
}

std::vector<std::string> subdirectories(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (entry.isDir) names.push_back(entry.name);
  }
  return names;
}

bool isDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool regularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string_view extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool hasExtensionFold(std::string_view name, std::string_view ext) { return unicode::equalFold(extension(name), ext); }

std::string_view stem(std::string_view name) { return name.substr(0, name.size() - extension(name).size()); }

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::pathError("read", path.string(), errno));
    }
    if (n == 0) return content;
    content.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace orvane::sessionadapter
