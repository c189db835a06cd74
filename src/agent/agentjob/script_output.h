#pragma once
// Where a script's output goes: a capture bounded in size that explains a
// failure, and a line logger per stream that copies the output into the
// job's log line by line.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "common/structured_log.h"

namespace orvane::agentjob {

// Every capture of a script's output keeps at most this much.
inline constexpr std::size_t kScriptCaptureLimit = 1048576;

// Keeps the first `limit` bytes written; what does not fit is dropped and
// marks the capture truncated, so a script with endless output keeps
// running in bounded memory.
class BoundedOutput {
 public:
  explicit BoundedOutput(std::size_t limit = kScriptCaptureLimit) : limit_(limit) {}

  void write(std::string_view bytes);
  const std::string& text() const { return held_; }
  bool truncated() const { return truncated_; }

 private:
  std::size_t limit_;
  std::string held_;
  bool truncated_ = false;
};

// Logs one stream of a script as "published script output" records with
// the attributes "stream" and "line". A line ends at a line feed or a
// carriage return; a line that reaches kLineLimit bytes without one is
// logged in pieces of at most that size, never splitting a character.
// Lines are trimmed, empty ones dropped, and redacted. Safe to flush from
// another thread while output is written.
class ScriptOutputWriter {
 public:
  static constexpr std::size_t kLineLimit = 16384;

  ScriptOutputWriter(log::StructuredLogger logger, std::string stream)
      : logger_(std::move(logger)), stream_(std::move(stream)) {}

  void write(std::string_view bytes);
  // Logs the unfinished line, if any.
  void flush();
  // Also logs a character cut off at the end of the output.
  void flushRemaining();

 private:
  void appendRune(std::string_view rune);
  void flushLocked();

  log::StructuredLogger logger_;
  std::string stream_;
  std::mutex mu_;
  std::string line_;
  // The start of a character whose remaining bytes come with the next write.
  std::string pending_;
};

}  // namespace orvane::agentjob
