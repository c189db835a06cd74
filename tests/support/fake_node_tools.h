#pragma once
// Fake node, npm and python programs (shell scripts) in folders of a test's
// own, and a Host whose PATH lists those folders.

#include <filesystem>
#include <string>
#include <vector>

#include "agent/npmrunner/host.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace orvane::npmrunner {

class FakeTools {
 public:
  // A program named `name` in folder `folder` of the test's folder that runs
  // `body` with /bin/sh.
  std::string add(const std::string& folder, const std::string& name, const std::string& body) {
    const std::filesystem::path path = std::filesystem::path(folderPath(folder)) / name;
    testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
    (void)platform::changeMode(path, 0755);
    return path.string();
  }
  std::string node(const std::string& folder, const std::string& version = "v22.3.0") {
    return add(folder, "node", "echo " + version);
  }
  // npm answering --version with `version` and prefix with `prefixBody`.
  std::string npm(const std::string& folder, const std::string& version = "10.8.1",
                  const std::string& prefixBody = "echo /opt/npm-global") {
    return add(folder, "npm", "case \"$1\" in --version) echo " + version + ";; prefix) " + prefixBody + ";; esac");
  }

  std::string folderPath(const std::string& folder) {
    const auto dir = dir_.path() / folder;
    std::filesystem::create_directories(dir);
    return dir.string();
  }

  // PATH made of `folders` (names inside the test's folder, or any text
  // starting with '/', used as it is), HOME and TMPDIR inside the test's
  // folder, plus `extra` entries; no candidate folders.
  Host host(const std::vector<std::string>& folders, std::vector<std::string> extra = {}) {
    std::string path;
    for (const auto& folder : folders)
      path += (path.empty() ? "" : ":") + (folder.starts_with('/') ? folder : folderPath(folder));
    Host host;
    host.environment = {"PATH=" + path, "HOME=" + folderPath("home"), "TMPDIR=" + folderPath("tmp")};
    host.environment.insert(host.environment.end(), extra.begin(), extra.end());
    return host;
  }

  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
};

}  // namespace orvane::npmrunner
