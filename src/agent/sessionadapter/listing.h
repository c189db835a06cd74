#pragma once
// Read-only looks into the agents' folders: listings in name order and
// extension tests (the file system calls are the platform layer's).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/files.h"

namespace orvane::sessionadapter {

using DirEntry = platform::DirectoryEntry;

// The folder's entries in byte order of their names (platform::listDirectory),
// empty when the folder cannot be listed.
std::vector<DirEntry> readDirOrEmpty(const std::filesystem::path& dir);
// Names of the entries that are directories, in order.
std::vector<std::string> subdirectories(const std::vector<DirEntry>& entries);

// The text from the last "." of the name, empty when it has none.
std::string_view extension(std::string_view name);
// The name's extension equals `ext` (".jsonl") in any letter case.
bool hasExtensionFold(std::string_view name, std::string_view ext);
// The name without its extension.
std::string_view stem(std::string_view name);

}  // namespace orvane::sessionadapter
