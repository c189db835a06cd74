#pragma once
// The Content-Range of a partial answer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::download {

struct ContentRange {
  std::int64_t start = 0;
  std::int64_t end = 0;  // the last byte, inclusive
  std::int64_t total = 0;
};

// Reads "bytes <start>-<end>/<total>"; none unless all three are decimal
// 64-bit integers with 0 <= start <= end < total ("*" as total included).
std::optional<ContentRange> parseRange(std::string_view value);

}  // namespace orvane::download
