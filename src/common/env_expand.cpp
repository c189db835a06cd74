#include "common/env_expand.h"

namespace orvane::envexpand {
namespace {

constexpr int kPercentRounds = 32;

bool isSpecialName(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' || (c >= '0' && c <= '9');
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a '$' and how many characters it takes; an empty name with
// a width is bad syntax that is dropped, with width 0 no name at all.
std::pair<std::string_view, std::size_t> shellName(std::string_view s) {
  if (s.front() == '{') {
    if (s.size() > 2 && isSpecialName(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    const auto close = s.find('}', 1);
    if (close == std::string_view::npos) return {{}, 1};
    if (close == 1) return {{}, 2};
    return {s.substr(1, close - 1), close + 1};
  }
  if (isSpecialName(s.front())) return {s.substr(0, 1), 1};
  std::size_t n = 0;
  while (n < s.size() && isNameChar(s[n])) ++n;
  return {s.substr(0, n), n};
}

}  // namespace

std::string expandShellReferences(std::string_view text, const Lookup& lookup) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] != '$' || j + 1 >= text.size()) continue;
    out.append(text.substr(copied, j - copied));
    const auto [name, width] = shellName(text.substr(j + 1));
    if (!name.empty()) {
      out += lookup(name).value_or("");
    } else if (width == 0) {
      out += '$';
    }
    j += width;
    copied = j + 1;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

std::string expandPercentReferences(std::string_view text, const Lookup& lookup) {
  std::string out(text);
  for (int round = 0; round < kPercentRounds; ++round) {
    const auto open = out.find('%');
    if (open == std::string::npos) break;
    const auto close = out.find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string reference = out.substr(open, close - open + 1);
    const std::string_view name = std::string_view(reference).substr(1, reference.size() - 2);
    const auto value = name.empty() ? std::nullopt : lookup(name);
    if (!value || *value == reference) break;
    out.replace(open, reference.size(), *value);
  }
  return out;
}

std::string expandEnvironment(std::string_view text, const Lookup& lookup) {
  return expandPercentReferences(expandShellReferences(text, lookup), lookup);
}

}  // namespace orvane::envexpand
