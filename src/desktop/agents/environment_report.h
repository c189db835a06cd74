#pragma once
// The environment check: which command-line tools this machine offers to
// agents (Node.js, npm, Python, uv, Git, FFmpeg, ripgrep), where they are,
// their versions, the search path, npm's global prefix, free disk space and
// the problems found, cached in the daemon's state for five minutes.
//
// Tools are searched on PATH split at ":" with exact (case-sensitive) keys,
// then in npm's user folder "$NPM_CONFIG_PREFIX/bin"; a file counts when it
// is a regular file this user may execute. Empty PATH entries are dropped:
// they would name the working folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/environment_records.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::string_view kEnvironmentSnapshotKey = "environment_snapshot";
inline constexpr std::int64_t kEnvironmentCacheMillis = 300000;
inline constexpr std::uint64_t kDiskThresholdBytes = 2147483648ULL;

using SearchDirs = std::vector<std::string>;

// What a check reads of its surroundings; the defaults are this process's.
struct EnvironmentSources {
  std::optional<std::string> path;             // PATH
  std::optional<std::string> npmConfigPrefix;  // NPM_CONFIG_PREFIX
  std::filesystem::path diskFolder = ".";      // whose file system's free space counts
  std::chrono::milliseconds probeLimit{3000};  // every child of the check
  static EnvironmentSources current();
};

// The report's tools, in report order, with the name searched and the
// minimum major version.
struct ProbedTool {
  EnvironmentTool EnvironmentReport::*field;
  std::string_view name;
  std::uint64_t minimumMajor;
};
std::span<const ProbedTool> probedTools();

// PATH's entries (a list split at ":", empty entries dropped), then npm's
// user folder, duplicates removed (first kept).
SearchDirs toolSearchDirs(const EnvironmentSources& sources);
// PATH split at ":" with empty entries kept, as the duplicate check reads it.
std::vector<std::string> splitSearchPath(std::string_view path);
// The first "<dir>/<name>" that is an executable regular file.
std::optional<std::string> findExecutableInDirs(std::string_view name, const SearchDirs& dirs);
// Every installation of either name: the first found, then each folder's,
// in discovery order without repeats.
std::vector<std::string> listToolInstallations(std::string_view first, std::string_view second,
                                               const SearchDirs& dirs);
// The digits of the first run of ASCII digits; none without one or when it
// does not fit 64 bits.
std::optional<std::uint64_t> firstNumberInText(std::string_view text);
// Runs the found tool with "--version" and reads the first line of its
// output (standard error when standard output is blank).
EnvironmentTool probeToolVersion(std::string_view name, std::uint64_t minimumMajor, const SearchDirs& dirs,
                                 std::chrono::milliseconds limit);
// The seven probes on seven threads, joined in report order.
std::vector<EnvironmentTool> environmentProbeScope(const SearchDirs& dirs, std::chrono::milliseconds limit);
// Two paths naming the same folder: same components, repeated and trailing
// separators ignored, case kept.
bool samePath(std::string_view a, std::string_view b);
EnvironmentConflict newEnvironmentConflict(std::string_view code, std::vector<std::string> paths);

EnvironmentReport buildEnvironmentReport(const EnvironmentSources& sources = EnvironmentSources::current());

// The requirement table of the install preflight.
std::optional<RequiredEnvironmentTool> requiredToolEntry(const EnvironmentReport& report, std::string_view id);
bool conflictConcernsRequirements(std::span<const std::string> requirements, const EnvironmentConflict& conflict);

// The body of `environment_check`: the cached report while it is younger
// than kEnvironmentCacheMillis (a stamp in the future counts as fresh), else
// a new one, stored with the time. `nowMillis` is the Unix time in
// milliseconds (negative before 1970).
struct EnvironmentCheck {
  std::function<std::int64_t()> nowMillis;
  std::function<EnvironmentReport()> build;
};
EnvironmentReport environmentCheck(TaskStore& store, const EnvironmentCheck& check = {});
// Whether a cached entry written at `updatedAt` is fresh at `now`.
bool environmentCacheFresh(std::int64_t now, std::uint64_t updatedAt);

}  // namespace orvane::desktop
