#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::platform {
namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The variable's value, or empty when it is unset or blank.
std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || isBlank(value)) return {};
  return value;
}

}  // namespace

std::filesystem::path homeDir() {
  if (auto home = envValue("HOME"); !home.empty()) return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return "/";
}

std::filesystem::path dataRoot() {
  if (auto dir = envValue("LOCALAPPDATA"); !dir.empty()) return dir;
  if (auto dir = envValue("XDG_DATA_HOME"); !dir.empty()) return dir;
  return homeDir() / ".local" / "share";
}

std::filesystem::path userCacheDir() {
  if (auto dir = envValue("XDG_CACHE_HOME"); !dir.empty()) return dir;
  return homeDir() / ".cache";
}

std::filesystem::path userConfigDir() {
  if (auto dir = envValue("XDG_CONFIG_HOME"); !dir.empty()) return dir;
  return homeDir() / ".config";
}

std::filesystem::path runtimeDir() {
  if (auto dir = envValue("XDG_RUNTIME_DIR"); !dir.empty()) return dir;
  return std::filesystem::path("/tmp") / ("orvane-" + std::to_string(getuid()));
}

std::filesystem::path executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

}  // namespace orvane::platform
