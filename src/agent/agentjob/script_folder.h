#pragma once
// The private folder of one script run: made fresh under an unpredictable
// name, only this user's, and removed with everything in it when the run
// returns, whatever the outcome.

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace orvane::agentjob {

class ScriptFolder {
 public:
  // "<base>/<prefix><random>"; fails as the file system reports it.
  static Result<ScriptFolder> create(const std::filesystem::path& base, std::string_view prefix);

  ScriptFolder(ScriptFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScriptFolder& operator=(ScriptFolder&&) = delete;
  ScriptFolder(const ScriptFolder&) = delete;
  ScriptFolder& operator=(const ScriptFolder&) = delete;
  // A failure to remove is ignored.
  ~ScriptFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScriptFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace orvane::agentjob
