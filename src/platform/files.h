#pragma once
// File helpers whose errors read like Go's *PathError ("open /x: no such file
// or directory").

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

// Writes `data` to a fresh temporary file in the target's folder, flushes it to
// disk and renames it onto `target`, then flushes the folder. The temporary
// file never stays behind on failure.
Status writeFileAtomic(const std::filesystem::path& target, std::string_view data, mode_t mode = 0600);

// The same, but only while the target does not exist: a target that appears
// meanwhile stays as it is and the call fails with EEXIST ("rename <temp>
// <target>: file exists"), so concurrent first writers publish one file.
Status createFileAtomic(const std::filesystem::path& target, std::string_view data, mode_t mode = 0600);

// Renames a finished temporary file onto the target; when that fails, removes
// the target (a failure other than "does not exist" is returned) and renames
// again.
Status replaceFile(const std::filesystem::path& tempPath, const std::filesystem::path& targetPath);

Result<std::string> readFile(const std::filesystem::path& path);

// Opens `path` for appending (close-on-exec), creating it with `mode` when
// missing.
Result<UniqueFd> openForAppend(const std::filesystem::path& path, mode_t mode = 0600);

// Writes all of `data` to `fd`, retrying short and interrupted writes; a
// failure names `path` ("write <path>: ...").
Status writeAll(int fd, std::string_view data, const std::filesystem::path& path);

// Creates the folder and its parents with `mode` requested; an existing folder
// is fine.
Status ensureDir(const std::filesystem::path& path, mode_t mode = 0700);

// Go's os.WriteFile: creates or truncates `path` and writes `data`.
Status writeWholeFile(const std::filesystem::path& path, std::string_view data, mode_t permissions = 0600);

// rename(2), replacing `to`; fails like Go's *LinkError ("rename a b: ...").
Status renameFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; a missing file is no failure.
Status removeFileIfPresent(const std::filesystem::path& path);

struct FileStatus {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  std::int64_t size = 0;
};
// What lies at `path` (symbolic links followed); a missing path is no failure.
Result<FileStatus> statFile(const std::filesystem::path& path);

}  // namespace orvane::platform
