#include "agent/sessionadapter/line_reader.h"

#include "platform/fd_io.h"
#include "platform/files.h"

namespace orvane::sessionadapter {

Result<LineReader> LineReader::open(const std::filesystem::path& path, std::size_t limit) {
  auto fd = platform::openForRead(path);
  if (!fd) return fail(fd.error());
  return LineReader(std::move(*fd), limit);
}

bool LineReader::fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[65536];
  const auto n = platform::readSome(fd_.get(), chunk);
  if (!n || *n == 0) return false;
  buffer_.append(chunk, *n);
  return true;
}

std::optional<std::string_view> LineReader::next() {
  if (done_) return std::nullopt;
  std::size_t searched = start_;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', searched);
    if (newline != std::string::npos && (limit_ == 0 || newline - start_ < limit_)) {
      std::string_view line(buffer_.data() + start_, newline - start_);
      start_ = newline + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (newline != std::string::npos || (limit_ != 0 && buffer_.size() - start_ > limit_)) {
      done_ = true;  // the line does not fit the bound
      return std::nullopt;
    }
    searched = buffer_.size();
    const std::size_t before = start_;
    if (!fill()) {
      done_ = true;
      if (buffer_.size() == start_) return std::nullopt;
      std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    searched -= before;  // fill() moved the unread bytes to the front
  }
}

}  // namespace orvane::sessionadapter
