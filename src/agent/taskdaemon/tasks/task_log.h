#pragma once
// Task logs: one JSON-lines file per task in the state folder's `logs`, the
// tail the "log" action returns, and the writer that turns a child program's
// output into log records.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::taskdaemon {

// What "log" returns at most of a file, and the line put before a cut tail.
inline constexpr std::size_t kTaskLogTailBytes = 262144;
inline constexpr std::string_view kTaskLogTailNote = "[日志过长，已截取最后 256 KB]\n";

// Whether `path` lies inside `folder`, decided on the cleaned texts alone (no
// links followed, nothing read from disk).
bool insideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

// The last kTaskLogTailBytes of the file, behind the note when the file is
// longer; a missing file gives an empty text.
Result<std::string> readLogTail(const std::filesystem::path& path);

// Each chunk of output, trimmed of white space at both ends, becomes one INFO
// record "local install output" with the attribute line; a blank chunk
// writes nothing. Always reports the whole chunk as written.
class LoggerWriter {
 public:
  explicit LoggerWriter(log::StructuredLogger logger) : logger_(std::move(logger)) {}
  std::size_t write(std::string_view chunk) const;

 private:
  log::StructuredLogger logger_;
};

}  // namespace orvane::taskdaemon
