#include "agent/agentjob/script_result.h"

#include "common/unicode.h"

namespace orvane::agentjob {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Calls `visit` with each line, its byte-order mark dropped and trimmed.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    visit(unicode::trimSpace(line));
  }
}

}  // namespace

bool isResultName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::vector<std::pair<std::string, std::string>> parseScriptResult(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  forEachLine(text, [&pairs](std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !isResultName(line.substr(0, equals))) return;
    pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  });
  return pairs;
}

bool scriptResultHasMarker(std::string_view text, std::string_view marker) {
  const std::string wanted = "orvane_" + unicode::toLower(marker) + "=true";
  bool found = false;
  forEachLine(text, [&](std::string_view line) { found = found || unicode::toLower(line) == wanted; });
  return found;
}

}  // namespace orvane::agentjob
