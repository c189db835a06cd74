#include "agent/sessionadapter/identifier.h"

#include <re2/re2.h>

namespace orvane::sessionadapter {
namespace {

// Compiled once and only read afterwards, so every caller may share it.
// Latin-1 keeps arbitrary terminal bytes matchable byte by byte; word
// boundaries are ASCII either way.
const RE2& identifierPattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return RE2("(?i)\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b", options);
  }();
  return pattern;
}

}  // namespace

bool hasIdentifier(std::string_view text) { return RE2::PartialMatch(text, identifierPattern()); }

std::string firstIdentifier(std::string_view text) {
  re2::StringPiece match;
  if (!identifierPattern().Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return {};
  return std::string(match.data(), match.size());
}

}  // namespace orvane::sessionadapter
