#pragma once
// Path and PATH-list steps shared by the Node.js location and the
// environment inspection, by this machine's path rules.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::npmrunner {

// The folder and the name joined and cleaned.
std::string joinPath(std::string_view folder, std::string_view name);
// All but the last element, cleaned; "." for a bare name.
std::string parentFolder(std::string_view path);
// Exists (links followed) and is not a folder.
bool isFile(const std::string& path);
bool isFolder(const std::string& path);
// The parts of a PATH-style list, empty ones included.
std::vector<std::string> splitPathList(std::string_view list);

}  // namespace orvane::npmrunner
