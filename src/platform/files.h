#pragma once
// Files and folders, with errors that read like Go's *PathError ("open /x:
// no such file or directory"):
//
//   readFile, writeFileAtomic, createFileAtomic, replaceFile,
//   writeWholeFile, renameFile                                  whole files
//   createExclusiveFile, ensurePrivateFile, changeMode, ensureDir
//   openForRead, openForAppend, readAll, readFileTail, writeAll, closeFile
//   fileStatus, isDirectory, isRegularFile, listDirectory, removeFile,
//   removePath, removeTree

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

// Writes `data` to a fresh temporary file in the target's folder, flushes it to
// disk and renames it onto `target`, then flushes the folder. The temporary
// file never stays behind on failure.
Status writeFileAtomic(const std::filesystem::path& target, std::string_view data, mode_t mode = 0600);

// The same, with `prepare` run on the written temporary file (its descriptor
// and path) before it is flushed and renamed; its failure fails the write.
using PrepareTemp = std::function<Status(int fd, const std::filesystem::path& tempPath)>;
Status writeFileAtomicPrepared(const std::filesystem::path& target, std::string_view data, mode_t mode,
                               const PrepareTemp& prepare);

// The same as writeFileAtomic, but only while the target does not exist: a target that appears
// meanwhile stays as it is and the call fails with EEXIST ("rename <temp>
// <target>: file exists"), so concurrent first writers publish one file.
Status createFileAtomic(const std::filesystem::path& target, std::string_view data, mode_t mode = 0600);

// Renames a finished temporary file onto the target; when that fails, removes
// the target (a failure other than "does not exist" is returned) and renames
// again.
Status replaceFile(const std::filesystem::path& tempPath, const std::filesystem::path& targetPath);

Result<std::string> readFile(const std::filesystem::path& path);

// Creates `path` only while it does not exist (EEXIST: "open <path>: file
// exists"), writes `data` and flushes it to disk; a file that could not be
// written completely is removed again.
Status createExclusiveFile(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// Creates `path` empty when missing and makes it owner-only (0600) either
// way, so that it is never readable by others before it gets content.
Status ensurePrivateFile(const std::filesystem::path& path);

// chmod, failing with "chmod <path>: <reason>".
Status changeMode(const std::filesystem::path& path, mode_t mode);

// Opens `path` for reading (close-on-exec).
Result<UniqueFd> openForRead(const std::filesystem::path& path);
// Opens a regular file for reading without following a link in the last
// component of `path`; a link, a folder or a device fails.
Result<UniqueFd> openRegularFileNoFollow(const std::filesystem::path& path);
// `path` with every link, "." and ".." resolved; fails when it does not exist.
Result<std::filesystem::path> canonicalPath(const std::filesystem::path& path);
// Sets the permission bits of an open file.
Status changeModeOf(int fd, mode_t mode, const std::filesystem::path& path);

// Reads `fd` to its end; a failure names `path` ("read <path>: ...").
Result<std::string> readAll(int fd, const std::filesystem::path& path);

// The last `limit` bytes of the file and whether bytes came before them;
// fails as open, stat, seek or read fail ("open <path>: ...", "stat <path>:
// ...", "seek <path>: ...", "read <path>: ...").
struct FileTail {
  std::string data;
  bool cut = false;
};
Result<FileTail> readFileTail(const std::filesystem::path& path, std::size_t limit);
// Closes `fd`, reporting what close says ("close <path>: ...").
Status closeFile(UniqueFd fd, const std::filesystem::path& path);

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

struct FileStatus {
  std::chrono::system_clock::time_point modified;
  std::int64_t modifiedNanos = 0;  // since the Unix epoch
  std::int64_t size = 0;
  bool regular = false;
  bool directory = false;
  bool symlink = false;  // only when links are not followed
};

// What stat says of `path` ("stat <path>: ..." on failure); with
// `followLinks` false a link is described itself (lstat).
Result<FileStatus> fileStatus(const std::filesystem::path& path, bool followLinks = true);
// The path exists (links followed) and is a folder / a regular file.
bool isDirectory(const std::filesystem::path& path);
bool isRegularFile(const std::filesystem::path& path);

struct DirectoryEntry {
  std::string name;
  // The entry itself is a folder (a link to one is not).
  bool isDir = false;
};

// The folder's entries but "." and "..", in byte order of their names;
// fails as opening or reading the folder does ("open <path>: ...",
// "readdirent <path>: ...").
Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& dir);

// The path with links and relative parts resolved by the file system
// (realpath); a path that cannot be resolved comes back unchanged.
std::filesystem::path canonicalOrKeep(const std::filesystem::path& path);

// Removes a file (not a folder); failures are ignored.
void removeFile(const std::filesystem::path& path);
// Go's os.Remove: a file or an empty folder ("remove <path>: <reason>").
Status removePath(const std::filesystem::path& path);
// Removes a folder with everything in it; failures are ignored.
void removeTree(const std::filesystem::path& path);

}  // namespace orvane::platform
