#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "common/gofmt.h"

namespace orvane::platform {
namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The variable's value, or empty when it is unset or blank.
std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || isBlank(value)) return {};
  return value;
}

// The data root as the environment names it; nullopt when it would lie in
// the home folder.
std::optional<std::filesystem::path> dataRootFromEnvironment() {
  if (auto dir = envValue("LOCALAPPDATA"); !dir.empty()) return dir;
  if (auto dir = envValue("XDG_DATA_HOME"); !dir.empty()) return dir;
  return std::nullopt;
}

std::filesystem::path dataHomeUnder(const std::filesystem::path& home) { return home / ".local" / "share"; }

}  // namespace

std::optional<std::filesystem::path> knownHomeDir() {
  if (auto home = envValue("HOME"); !home.empty()) return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      *found->pw_dir != '\0')
    return found->pw_dir;
  return std::nullopt;
}

std::filesystem::path homeDir() { return knownHomeDir().value_or("/"); }

std::filesystem::path dataRoot() { return dataRootFromEnvironment().value_or(dataHomeUnder(homeDir())); }

Result<std::filesystem::path> absoluteDataRoot() {
  auto root = dataRootFromEnvironment();
  if (!root) {
    const auto home = knownHomeDir();
    if (!home) return fail(sprintf("no home folder for uid %d", static_cast<int>(getuid())));
    root = dataHomeUnder(*home);
  }
  if (!root->is_absolute()) return fail(sprintf("data root %q is not absolute", root->string()));
  return *root;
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
