#pragma once
// The output the session host benchmarks feed: lines of about 80 bytes as
// agents print them, every eighth one coloured, or all plain.

#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace orvane::bench {

// Line number `n` of the coloured output, ending in `newline`.
inline std::string colouredLine(std::uint64_t n, const char* newline) {
  return n % 8 == 0 ? fmt::format("\x1b[32m{:08} compiling module with a reasonably long name\x1b[0m and more{}", n, newline)
                    : fmt::format("{:08} the quick brown fox jumps over the lazy dog 0123456789 abcdefghij{}", n, newline);
}

// At least `bytes` of output as a terminal passes it on (CR LF line ends).
inline std::string colouredLines(std::size_t bytes) {
  std::string out;
  for (std::uint64_t n = 0; out.size() < bytes; ++n) out += colouredLine(n, "\r\n");
  return out;
}

inline std::string plainLines(std::size_t bytes) {
  std::string out;
  for (std::uint64_t n = 0; out.size() < bytes; ++n)
    out += fmt::format("{:08} the quick brown fox jumps over the lazy dog 0123456789 abcdefghij\r\n", n);
  return out;
}

}  // namespace orvane::bench
