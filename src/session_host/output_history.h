#pragma once
// The most recent program output, addressed by stream offsets: chunks as
// they were read, trimmed from the front to a total size limit.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace orvane::session_host {

struct OutputChunk {
  std::uint64_t start = 0;  // offset of the first byte
  std::string bytes;        // 1 to 8192 bytes of one read
};

class OutputHistory {
 public:
  static constexpr std::size_t kDefaultLimit = 131072;

  explicit OutputHistory(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Stores a copy of `bytes` (not empty) at the next offset and drops the
  // oldest chunks while the total exceeds the limit.
  void append(std::string_view bytes);

  // Offset of the next output byte: every byte counted so far, saturating.
  std::uint64_t nextOffset() const { return next_; }
  // The first retained offset; nextOffset() while nothing is retained.
  std::uint64_t earliest() const { return chunks_.empty() ? next_ : chunks_.front().start; }
  std::size_t size() const { return size_; }
  const std::deque<OutputChunk>& chunks() const { return chunks_; }

  // Calls `sink` with every retained run of bytes at or after `cursor`, oldest
  // first. A cursor before the history yields all of it, one at or past the
  // end nothing.
  template <typename Sink>
  void forEachSince(std::uint64_t cursor, Sink&& sink) const {
    for (const auto& chunk : chunks_) {
      const std::uint64_t end = saturatingAdd(chunk.start, chunk.bytes.size());
      if (cursor >= end) continue;
      const std::uint64_t skip = cursor > chunk.start ? cursor - chunk.start : 0;
      sink(std::string_view(chunk.bytes).substr(skip));
    }
  }
  std::string collectSince(std::uint64_t cursor) const;

  static std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
  }

 private:
  std::size_t limit_;
  std::deque<OutputChunk> chunks_;
  std::size_t size_ = 0;
  std::uint64_t next_ = 0;
};

}  // namespace orvane::session_host
