#pragma once
// The output the session host benchmarks feed: lines of about 80 bytes as
// agents print them, every eighth one coloured, or all plain; `seq`'s short
// lines; `ls --color -R` listings; and heavily coloured lines (a colour
// change every word, as diffs, compilers and syntax highlighters print).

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

// `seq 1 n` as a terminal passes it on.
inline std::string seqLines(std::size_t bytes, const char* newline = "\r\n") {
  std::string out;
  for (std::uint64_t n = 1; out.size() < bytes; ++n) fmt::format_to(std::back_inserter(out), "{}{}", n, newline);
  return out;
}

// Every word in its own colour: 256-colour, truecolour, bold and plain.
inline std::string heavyColourLine(std::uint64_t n, const char* newline) {
  std::string line;
  for (int w = 0; w < 8; ++w) {
    const auto k = static_cast<unsigned>(n * 8 + static_cast<unsigned>(w));
    switch (w % 4) {
      case 0:
        fmt::format_to(std::back_inserter(line), "\x1b[38;5;{}mword{:02}\x1b[0m ", k % 256, w);
        break;
      case 1:
        fmt::format_to(std::back_inserter(line), "\x1b[1;38;2;{};{};{}mtoken\x1b[22;39m ", k % 251, k * 7 % 253, k * 13 % 255);
        break;
      case 2:
        fmt::format_to(std::back_inserter(line), "\x1b[{};{}m{}\x1b[m ", 31 + k % 7, 41 + k % 7, "name");
        break;
      default:
        line += "plain ";
        break;
    }
  }
  line += newline;
  return line;
}

inline std::string heavyColourLines(std::size_t bytes, const char* newline = "\r\n") {
  std::string out;
  for (std::uint64_t n = 0; out.size() < bytes; ++n) out += heavyColourLine(n, newline);
  return out;
}

// A recursive colour listing: a folder header, then names in columns.
inline std::string lsColourListing(std::size_t bytes, const char* newline = "\r\n") {
  static constexpr const char* kNames[] = {"\x1b[01;34msrc\x1b[0m", "\x1b[01;32mbuild.sh\x1b[0m", "README.md",
                                           "\x1b[01;36mlink\x1b[0m", "\x1b[01;34mtests\x1b[0m", "main.cpp",
                                           "\x1b[01;31marchive.tar.gz\x1b[0m", "notes.txt"};
  std::string out;
  for (std::uint64_t n = 0; out.size() < bytes; ++n) {
    fmt::format_to(std::back_inserter(out), "{}./project/module{}/part{}:{}", newline, n, n % 13, newline);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 4; ++col) fmt::format_to(std::back_inserter(out), "{}  ", kNames[(n + row * 4 + col) % 8]);
      out += newline;
    }
  }
  return out;
}

}  // namespace orvane::bench
