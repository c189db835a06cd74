#pragma once
// Read-only looks into the agents' folders: listings in name order, the
// type of a path, extension tests and small whole-file reads.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::sessionadapter {

struct DirEntry {
  std::string name;
  // The entry itself is a directory (a link to one is not).
  bool isDir = false;
};

// The folder's entries in byte order of their names; fails as opening the
// folder does ("open <path>: ...").
Result<std::vector<DirEntry>> readDir(const std::filesystem::path& dir);
// The same, empty when the folder cannot be listed.
std::vector<DirEntry> readDirOrEmpty(const std::filesystem::path& dir);
// Names of the entries that are directories, in order.
std::vector<std::string> subdirectories(const std::vector<DirEntry>& entries);

// The path exists (links followed) and is a directory / a regular file.
bool isDirectory(const std::filesystem::path& path);
bool regularFile(const std::filesystem::path& path);

// The text from the last "." of the name, empty when it has none.
std::string_view extension(std::string_view name);
// The name's extension equals `ext` (".jsonl") in any letter case.
bool hasExtensionFold(std::string_view name, std::string_view ext);
// The name without its extension.
std::string_view stem(std::string_view name);

// The whole file; fails as opening or reading it does.
Result<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace orvane::sessionadapter
