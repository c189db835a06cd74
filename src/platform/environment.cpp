#include "platform/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "common/unicode.h"

extern char** environ;

namespace orvane::platform {

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::string> environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> workingDirectory() {
  char* dir = ::getcwd(nullptr, 0);
  if (dir == nullptr) return fail(Error::fromErrno("getwd", errno));
  std::string text(dir);
  std::free(dir);
  return text;
}

std::optional<std::string> environmentFileValue(std::string_view text, std::string_view name) {
  std::optional<std::string> value;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = unicode::trimSpace(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with("export ")) line = unicode::trimSpace(line.substr(7));
    const std::size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos || line.substr(0, equals) != name) continue;
    std::string_view assigned = line.substr(equals + 1);
    if (assigned.size() >= 2 && (assigned.front() == '"' || assigned.front() == '\'') &&
        assigned.back() == assigned.front())
      assigned = assigned.substr(1, assigned.size() - 2);
    value = std::string(assigned);
  }
  return value;
}

std::optional<std::string> machineEnvironmentValue(std::string_view name) {
  auto text = readFile("/etc/environment");
  if (!text) return std::nullopt;
  return environmentFileValue(*text, name);
}

}  // namespace orvane::platform
