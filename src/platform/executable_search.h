#pragma once
// Finding programs on the executable search path, as a shell does.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::platform {

// Separates the folders of PATH.
inline constexpr char kPathListSeparator = ':';

// A regular file that this user may execute.
bool isExecutableFile(const std::string& path);

// A name holding a '/' is returned unchanged. Otherwise the first folder of
// `searchPath` (an empty entry is the current folder) holding an executable
// file of that name gives "<folder>/<name>"; an empty list finds nothing. A
// hit that would be relative to the current folder is refused, as Go's exec
// refuses it, so a planted file in the working folder never runs by name.
Result<std::string> lookPath(std::string_view name, std::string_view searchPath);
// The same on this process's PATH.
Result<std::string> lookPath(std::string_view name);

}  // namespace orvane::platform
