#include "platform/capped_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace orvane::platform {
namespace {

Error invalidArgument() { return Error::fromErrno("invalid argument", EINVAL); }

}  // namespace

CappedLogFile::CappedLogFile(UniqueFd file, std::string name, std::int64_t limit, std::string_view marker)
    : file(std::move(file)), name(std::move(name)), limit(limit), marker(marker) {}

Status CappedLogFile::truncateLocked() {
  if (::ftruncate(file.get(), 0) != 0) return fail(Error::pathError("truncate", name, errno));
  if (::lseek(file.get(), 0, SEEK_SET) < 0) return fail(Error::pathError("seek", name, errno));
  return writeAll(file.get(), marker, name);
}

Result<std::size_t> CappedLogFile::write(std::string_view bytes) {
  std::lock_guard lock(mu);
  if (!file) return fail(invalidArgument());
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return fail(Error::pathError("stat", name, errno));
  const std::int64_t size = info.st_size;
  if (size >= limit || size + static_cast<std::int64_t>(bytes.size()) > limit) {
    if (auto truncated = truncateLocked(); !truncated) return fail(truncated.error());
  }
  if (auto written = writeAll(file.get(), bytes, name); !written) return fail(written.error());
  return bytes.size();
}

Status CappedLogFile::close() {
  std::lock_guard lock(mu);
  if (!file) return fail(invalidArgument());
  if (::close(file.release()) != 0) return fail(Error::pathError("close", name, errno));
  return {};
}

Result<std::unique_ptr<CappedLogFile>> openCappedLog(const std::filesystem::path& path, std::int64_t limit,
                                                     std::string_view marker) {
  if (path.has_parent_path()) {
    if (auto made = ensureDir(path.parent_path(), 0700); !made) return fail(made.error());
  }
  auto fd = openForAppend(path, 0600);
  if (!fd) return fail(fd.error());
  return std::make_unique<CappedLogFile>(std::move(*fd), path.string(), limit, marker);
}

}  // namespace orvane::platform
