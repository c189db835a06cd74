#pragma once
// Finding programs on the executable search path, as a shell does.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::platform {

// Separates the folders of PATH.
inline constexpr char kPathListSeparator = ':';

// A regular file that this user may execute.
bool isExecutableFile(const std::string& path);

// A name holding a '/' is returned unchanged. Otherwise the first folder of
// `searchPath` (an empty entry is the current folder) holding an executable
// file of that name gives "<folder>/<name>"; an empty list finds nothing. A
// hit that would be relative to the current folder is refused, as Go's exec
// refuses it, so a planted file in the working folder never runs by name.
Result<std::string> lookPath(std::string_view name, std::string_view searchPath);
// The same on this process's PATH.
Result<std::string> lookPath(std::string_view name);

// For each plain program name, whether lookPath would find it on
// `searchPath`: one open per folder and one lookup per name in it, for
// callers that ask after many programs at once.
std::vector<bool> programsOnPath(std::span<const std::string_view> names, std::string_view searchPath);
std::vector<bool> programsOnPath(std::span<const std::string_view> names);

// programsOnPath on this process's PATH, answered again from memory while
// PATH and the stamps of its folders stay the same (installing or removing a
// program changes its folder's stamp) and the answer is younger than
// `maxAge`. A folder changed within the clock tick of the search is not
// trusted (its stamp could not show a second change), so such an answer is
// not kept.
class ProgramsOnPathCache {
 public:
  explicit ProgramsOnPathCache(std::chrono::milliseconds maxAge = std::chrono::seconds(5)) : maxAge_(maxAge) {}
  std::vector<bool> find(std::span<const std::string_view> names);

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedNs = -1;  // -1: the folder is missing
    bool operator==(const Stamp&) const = default;
  };
  static std::vector<Stamp> stamps(std::string_view searchPath, std::int64_t& newestNs);

  const std::chrono::milliseconds maxAge_;
  std::mutex mu_;
  bool valid_ = false;
  std::string path_;
  std::vector<std::string> names_;
  std::vector<Stamp> stamps_;
  std::vector<bool> found_;
  std::chrono::steady_clock::time_point searchedAt_;
};

}  // namespace orvane::platform
