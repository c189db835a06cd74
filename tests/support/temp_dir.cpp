#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/ids.h"
#include "platform/environment.h"

namespace orvane::testing {

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // A random name made only by this process: creating it fails when taken.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto id = ids::newHexId();
    if (!id) break;
    const std::filesystem::path candidate = base / ("orvane-test-" + id->substr(0, 12));
    std::error_code ec;
    if (!std::filesystem::create_directory(candidate, ec)) {
      if (ec) break;
      continue;
    }
    std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    path_ = candidate;
    return;
  }
  throw std::runtime_error("cannot make a test folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::map<std::string, std::string> TempDir::userFolders() const {
  const auto sub = [this](const char* name) {
    const auto dir = path_ / name;
    std::filesystem::create_directories(dir);
    return dir.string();
  };
  std::map<std::string, std::string> env;
  env["HOME"] = sub("home");
  env["LOCALAPPDATA"] = sub("localappdata");
  env["XDG_DATA_HOME"] = sub("xdg-data");
  env["XDG_CACHE_HOME"] = sub("xdg-cache");
  env["XDG_CONFIG_HOME"] = sub("xdg-config");
  env["XDG_RUNTIME_DIR"] = sub("xdg-runtime");
  env["TMPDIR"] = sub("tmp");
  // A daemon's shared API router on a port of its own: the fixed port's
  // recovery would end another test's daemon.
  env["ORVANE_API_ROUTER_ADDRESS"] = "127.0.0.1:0";
  std::filesystem::permissions(env["XDG_RUNTIME_DIR"], std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  return env;
}

std::map<std::string, std::string> TempDir::childEnvironment() const {
  std::map<std::string, std::string> env;
  for (const std::string& entry : platform::currentEnvironment()) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [name, value] : userFolders()) env[name] = std::move(value);
  return env;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace orvane::testing
