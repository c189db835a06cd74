#include "platform/executable_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/gofmt.h"

namespace orvane::platform {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return fail("exec: no command");
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (std::size_t start = 0; !searchPath.empty();) {
    const auto end = searchPath.find(kPathListSeparator, start);
    const std::string_view dir = searchPath.substr(start, end == std::string_view::npos ? end : end - start);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) {
      if (!candidate.starts_with('/'))
        return fail(sprintf("exec: %q: cannot run executable found relative to current directory", name));
      return candidate;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fail(sprintf("exec: %q: executable file not found in $PATH", name));
}

Result<std::string> lookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return lookPath(name, path != nullptr ? path : "");
}

}  // namespace orvane::platform
