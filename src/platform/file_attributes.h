#pragma once
// What a file carries besides its bytes: its permission bits, its owner and
// group, and its extended attributes. A configuration file that is replaced,
// backed up or restored keeps them, so an executable script stays
// executable and a file of another owner does not silently change hands.
//
//   auto kept = readFileAttributes(path);               // links followed
//   writeFileWithAttributes(path, bytes, *kept);        // through a temp + rename

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace orvane::platform {

struct FileAttributes {
  mode_t mode = 0;  // permission bits, set-id and sticky bits included
  uid_t owner = 0;
  gid_t group = 0;
  // Name and value of each extended attribute that could be read.
  std::vector<std::pair<std::string, std::string>> extended;
};

// The attributes of the file `path` names (a link is followed): "stat
// <path>: ..." when it cannot be examined.
Result<FileAttributes> readFileAttributes(const std::filesystem::path& path);

// Gives the open file `fd` (named `path` in errors) the owner and group
// (first, since a change of owner clears set-id bits), then the mode, then
// the extended attributes where the file system keeps them (an attribute
// the file system or this user cannot set is left out). A failed change of
// owner or mode fails ("chown <path>: ...", "chmod <path>: ...").
Status applyFileAttributes(int fd, const FileAttributes& attributes, const std::filesystem::path& path);

// The same for the file at `path` (a link there is not followed: it fails).
Status applyFileAttributesTo(const std::filesystem::path& path, const FileAttributes& attributes);

// Writes `data` to a fresh temporary file beside `target`, gives it
// `attributes`, flushes it and renames it onto `target` (a link at `target`
// is replaced, not followed). The temporary file never stays behind.
Status writeFileWithAttributes(const std::filesystem::path& target, std::string_view data,
                               const FileAttributes& attributes);

// Copies the file `from` (links followed) to the new file `to`, never over an
// existing one, with its bytes and attributes.
Status copyFileWithAttributes(const std::filesystem::path& from, const std::filesystem::path& to);

// The link `path` resolved to the file it finally names: the path itself
// when it is no link; fails when a link in the chain leads nowhere
// ("realpath <path>: no such file or directory").
Result<std::filesystem::path> resolveLinkedFile(const std::filesystem::path& path);

}  // namespace orvane::platform
