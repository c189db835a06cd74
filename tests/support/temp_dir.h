#pragma once
// A fresh folder per test, removed at the end, and the environment a child
// program of a test should see (HOME, LOCALAPPDATA, XDG_* and TMPDIR inside it).

#include <filesystem>
#include <map>
#include <string>

namespace orvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // The user folders inside this folder (made when missing; the runtime
  // folder private) and the daemon's API router on a free loopback port, as
  // environment variables.
  std::map<std::string, std::string> userFolders() const;
  // The current environment with userFolders() over it.
  std::map<std::string, std::string> childEnvironment() const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
// Creates the file's folders when missing.
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane::testing
