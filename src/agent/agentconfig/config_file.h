#pragma once
// Reading and replacing an agent's configuration file: the old content is
// kept as "<file>.backup-<UTC stamp>" and the new one moves into place with
// one rename, so a failed write leaves the file as it was.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::agentconfig {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// What a write leaves behind: the backup of the earlier content (empty when
// there was no earlier file) and, on failure, why. The backup path is set
// with every failure after the backup was made, so the caller can tell the
// user where the old content is.
struct WriteOutcome {
  std::string backup;
  Status status;
};

// Trims and cleans the path; fails for an empty one ("config path is
// required") and for a network path ("UNC config paths are not supported").
Result<std::string> cleanPath(std::string_view path);

// The file's bytes; a missing file fails with an error whose isNotExist()
// holds.
Result<std::string> read(std::string_view path);

// Writes `value` as JSON indented by two spaces, members sorted by key at
// every level, with one final line feed.
WriteOutcome writeJson(std::string_view path, const json::Value& value, const WallClock& now = {});
// Writes `content` byte for byte.
WriteOutcome writeRaw(std::string_view path, std::string_view content, const WallClock& now = {});

// "<path>.backup-YYYYMMDDTHHMMSS.nnnnnnnnnZ" for the given UTC time.
std::string backupPath(std::string_view path, std::chrono::system_clock::time_point when);

}  // namespace orvane::agentconfig
