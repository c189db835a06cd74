#include "platform/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace orvane::platform {

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

Result<std::string> workingDirectory() {
  char* dir = ::getcwd(nullptr, 0);
  if (dir == nullptr) return fail(Error::fromErrno("getwd", errno));
  std::string text(dir);
  std::free(dir);
  return text;
}

}  // namespace orvane::platform
