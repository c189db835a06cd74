#pragma once
// Reads a file line by line with a bound on the line length, as the agents'
// JSON-lines files are read: a line ends at "\n" (a "\r" before it is
// dropped); a line that does not fit the bound ends the reading as if the
// file ended there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::sessionadapter {

inline constexpr std::size_t kMaxScannedLine = 1 << 20;

class LineReader {
 public:
  // `limit` bounds a line together with its line end; 0 means no bound.
  static Result<LineReader> open(const std::filesystem::path& path, std::size_t limit);

  // The next line, valid until the next call; nullopt at the end of the file,
  // at a read error and at a line past the bound.
  std::optional<std::string_view> next();

 private:
  LineReader(UniqueFd fd, std::size_t limit) : fd_(std::move(fd)), limit_(limit) {}
  // Reads more bytes; false at the end of the file or on an error.
  bool fill();

  UniqueFd fd_;
  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool done_ = false;
};

}  // namespace orvane::sessionadapter
