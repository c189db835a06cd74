#include "agent/agentjob/redaction.h"

#include <re2/re2.h>

#include <array>

#include "common/unicode.h"

namespace orvane::agentjob {
namespace {

constexpr std::array<std::string_view, 5> kCredentialMentions = {
    "authorization: bearer", "proxy-authorization", "\"credential\"", "token=", "secret=",
};

// A user part (name, optionally ":" and a password) between the scheme of
// an http or websocket URL and "@". RE2 keeps the scan linear in the text.
const re2::RE2& urlCredentialPattern() {
  static const re2::RE2 pattern(R"((?i)(https?|wss?)://[^\s/@]+(?::[^\s/@]*)?@)");
  return pattern;
}

bool mentionsCredential(std::string_view text) {
  const std::string lowered = unicode::toLower(text);
  for (const auto mention : kCredentialMentions) {
    if (lowered.find(mention) != std::string::npos) return true;
  }
  return false;
}

// The first `limit` code points and "...", when the text has more; an
// invalid byte counts as one code point and is written as U+FFFD.
std::string cut(std::string text, std::size_t limit) {
  if (unicode::runeCount(text) <= limit) return text;
  std::string out;
  std::string_view rest(text);
  for (std::size_t n = 0; n < limit; ++n) {
    const auto rune = unicode::decode(rest);
    unicode::appendUtf8(out, rune.value);
    rest.remove_prefix(rune.size);
  }
  out += "...";
  return out;
}

}  // namespace

std::string redactDiagnostic(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = unicode::trimSpace(text);
  if (mentionsCredential(trimmed)) return "[redacted]";
  std::string masked(trimmed);
  re2::RE2::GlobalReplace(&masked, urlCredentialPattern(), R"(\1://***@)");
  return cut(std::move(masked), limit);
}

}  // namespace orvane::agentjob
