#pragma once
// A log file that never grows past a limit: a write that would pass it empties
// the file first and starts it with a marker line, so the file keeps the
// newest output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

inline constexpr std::int64_t kCappedLogLimit = 8388608;  // 8 MiB
inline constexpr std::string_view kLogTruncatedMarker = "[Orvane log truncated; retaining the latest output]\n";
inline constexpr std::string_view kWorkflowLogTruncatedMarker =
    "[Orvane workflow log truncated; retaining the latest output]\n";

class CappedLogFile {
 public:
  // `name` is the path that error texts show.
  CappedLogFile(UniqueFd file, std::string name, std::int64_t limit, std::string_view marker);
  ~CappedLogFile() = default;
  CappedLogFile(const CappedLogFile&) = delete;
  CappedLogFile& operator=(const CappedLogFile&) = delete;

  // Serialised with other writers; returns the count of `bytes` written.
  Result<std::size_t> write(std::string_view bytes);
  // A second close reports "invalid argument".
  Status close();

 private:
  Status truncateLocked();

  std::mutex mu;
  UniqueFd file;
  const std::string name;
  const std::int64_t limit;
  const std::string marker;
};

using CappedLogFile = CappedLogFile;

// Creates the folders (0700) and opens `path` for appending (created 0600),
// keeping its content. `limit` exists for tests; production logs use the
// default.
Result<std::unique_ptr<CappedLogFile>> openCappedLog(const std::filesystem::path& path,
                                                     std::int64_t limit = kCappedLogLimit,
                                                     std::string_view marker = kLogTruncatedMarker);

}  // namespace orvane::platform
