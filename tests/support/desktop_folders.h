#pragma once
// One test's desktop folders under a temporary root, set in the test
// process's environment where the desktop looks for them (the user folders of
// TempDir, the daemon's router on a free port). The daemon the test's desktop
// starts there is ended with the folders.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "support/desktop_daemons.h"
#include "support/json_lines.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {

class DesktopFolders {
 public:
  DesktopFolders() = default;
  ~DesktopFolders() { stopDaemonsOf(dir_); }
  DesktopFolders(const DesktopFolders&) = delete;
  DesktopFolders& operator=(const DesktopFolders&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtimeFolder() const { return dir_ / "xdg-runtime"; }
  std::filesystem::path dataFolder() const { return dir_ / "localappdata" / "Orvane"; }
  std::filesystem::path stateDir() const { return dataFolder() / "task-daemon"; }

  // The desktop's diagnostics records, oldest first.
  std::vector<json::Value> diagnosticsRecords() const {
    return ::orvane::testing::readJsonLines(dataFolder() / "logs" / kDiagnosticsLogFile);
  }

 private:
  static std::map<std::string, std::optional<std::string>> settings(const std::map<std::string, std::string>& values) {
    return {values.begin(), values.end()};
  }

  ::orvane::testing::TempDir dir_;
  const ::orvane::testing::ScopedEnv env_{settings(dir_.userFolders())};
};

}  // namespace orvane::desktop
