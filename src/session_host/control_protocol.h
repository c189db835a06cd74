#pragma once
// The control protocol's texts: the first line a client sends and the JSON
// lines the host answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::session_host {

inline constexpr std::string_view kProtocolWord = "ORVANE";

enum class Command { Attach, Stop, Poll, Input, Resize, Stream, Snapshot };

struct ControlLine {
  std::vector<std::string> words;  // split at runs of Unicode white space

  std::string_view word(std::size_t i) const { return i < words.size() ? std::string_view(words[i]) : ""; }
  std::string_view protocol() const { return word(0); }
  // Empty when missing.
  std::string_view token() const { return word(1); }
  // Any word that is not a command, or none, is a plain attach.
  Command command() const;
  // The command's n-th argument (0-based), empty when missing.
  std::string_view argument(std::size_t n) const { return word(3 + n); }
};

// Fails when the line is not valid UTF-8.
Result<ControlLine> parseControlLine(std::string_view line);

// An unsigned decimal number with an optional leading "+" and nothing else,
// at most `max`; nullopt otherwise.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max);
std::uint64_t cursorArgument(std::string_view text);                            // default 0
// A terminal dimension: a 16-bit number (else `fallback`), kept to the
// largest terminal the host will model.
inline constexpr std::uint16_t kMaxTerminalCols = 4464;
inline constexpr std::uint16_t kMaxTerminalRows = 1000;
std::uint16_t sizeArgument(std::string_view text, std::uint16_t fallback, std::uint16_t max);

// Replies: compact JSON, keys sorted, one LF at the end.
std::string pollReply(std::uint64_t cursor, bool exited, std::string_view output);
std::string streamGapReply(std::uint64_t cursor, std::uint64_t earliest);
std::string streamOkReply(std::uint64_t cursor);
std::string snapshotReply(std::string_view bootstrap, std::uint16_t cols, std::uint64_t cursor, bool exited,
                          std::uint16_t rows);
std::string snapshotErrorReply();

}  // namespace orvane::session_host
