#include "agent/npmrunner/path_helpers.h"

#include <filesystem>
#include <system_error>

#include "agent/npmrunner/host.h"
#include "platform/executable_search.h"

namespace orvane::npmrunner {

namespace fs = std::filesystem;

std::string joinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return hostPaths().clean(name);
  return hostPaths().clean(std::string(folder) + "/" + std::string(name));
}

std::string parentFolder(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return hostPaths().clean(path.substr(0, slash == 0 ? 1 : slash));
}

bool isFile(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec)) && !ec;
}

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto end = list.find(platform::kPathListSeparator, start);
    parts.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace orvane::npmrunner
