#include "desktop/daemonclient/process_output.h"

#include "common/unicode.h"
#include "desktop/daemonclient/secret_redaction.h"
#include "desktop/errortext/error_classification.h"

namespace orvane::desktop {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::string combineProcessOutput(std::string_view stdoutBytes, std::string_view stderrBytes) {
  std::string joined;
  for (const auto bytes : {stdoutBytes, stderrBytes}) {
    const std::string text = unicode::toValidUtf8(bytes);
    const std::string_view trimmed = unicode::trimSpace(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += trimmed;
  }
  return std::string(unicode::firstRunes(joined, kCombinedOutputLimit));
}

std::string summarizeErrorOutput(std::string_view text) {
  std::vector<std::string> lines;
  std::vector<std::string> failures;
  for (std::string_view line : splitLines(text)) {
    line = unicode::trimSpace(line);
    if (line.empty()) continue;
    lines.push_back(redactSecrets(line));
    if (isFailureLine(lines.back())) failures.push_back(lines.back());
  }
  const auto& kept = failures.empty() ? lines : failures;
  std::string summary;
  for (std::size_t i = kept.size() > kSummaryLineLimit ? kept.size() - kSummaryLineLimit : 0; i < kept.size(); ++i) {
    if (!summary.empty()) summary += '\n';
    summary += kept[i];
  }
  return std::string(unicode::firstRunes(summary, kSummaryLimit));
}

}  // namespace orvane::desktop
