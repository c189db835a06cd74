#include "session_host/control_protocol.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/encoding.h"
#include "common/unicode.h"

namespace orvane::session_host {

Command ControlLine::command() const {
  const std::string_view name = word(2);
  if (name == "STOP") return Command::Stop;
  if (name == "POLL") return Command::Poll;
  if (name == "INPUT") return Command::Input;
  if (name == "RESIZE") return Command::Resize;
  if (name == "STREAM") return Command::Stream;
  if (name == "SNAPSHOT") return Command::Snapshot;
  return Command::Attach;
}

Result<ControlLine> parseControlLine(std::string_view line) {
  if (!unicode::validUtf8(line)) return fail("control line is not valid UTF-8");
  ControlLine parsed;
  std::size_t wordStart = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size();) {
    const auto rune = unicode::decode(line.substr(i));
    const bool space = unicode::isSpace(rune.value);
    if (space && inWord) parsed.words.emplace_back(line.substr(wordStart, i - wordStart));
    if (!space && !inWord) wordStart = i;
    inWord = !space;
    i += rune.size;
  }
  if (inWord) parsed.words.emplace_back(line.substr(wordStart));
  return parsed;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = c - '0';
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t cursorArgument(std::string_view text) { return parseUnsigned(text, UINT64_MAX).value_or(0); }

std::uint16_t sizeArgument(std::string_view text, std::uint16_t fallback, std::uint16_t max) {
  // A huge size would make the screen model allocate gigabytes.
  return std::min(static_cast<std::uint16_t>(parseUnsigned(text, UINT16_MAX).value_or(fallback)), max);
}

std::string pollReply(std::uint64_t cursor, bool exited, std::string_view output) {
  return fmt::format("{{\"cursor\":{},\"exited\":{},\"output\":\"{}\"}}\n", cursor, exited,
                     encoding::base64StdEncode(output));
}

std::string streamGapReply(std::uint64_t cursor, std::uint64_t earliest) {
  return fmt::format("{{\"cursor\":{},\"earliest\":{},\"gap\":true,\"ok\":false}}\n", cursor, earliest);
}

std::string streamOkReply(std::uint64_t cursor) {
  return fmt::format("{{\"cursor\":{},\"gap\":false,\"ok\":true}}\n", cursor);
}

std::string snapshotReply(std::string_view bootstrap, std::uint16_t cols, std::uint64_t cursor, bool exited,
                          std::uint16_t rows) {
  return fmt::format("{{\"bootstrap\":\"{}\",\"cols\":{},\"cursor\":{},\"exited\":{},\"rows\":{}}}\n",
                     encoding::base64StdEncode(bootstrap), cols, cursor, exited, rows);
}

std::string snapshotErrorReply() { return "{\"error\":\"terminal state unavailable\"}\n"; }

}  // namespace orvane::session_host
