#include "agent/configscript/journal.h"

#include "common/encoding.h"
#include "common/unicode.h"

namespace orvane::configscript {

std::string journalLine(std::string_view targetPath, bool existed) {
  return encoding::base64StdEncode(targetPath) + (existed ? "\t1\n" : "\t0\n");
}

std::vector<std::string_view> journalLines(std::string_view journal) {
  std::vector<std::string_view> lines;
  while (!journal.empty()) {
    const std::size_t end = journal.find('\n');
    std::string_view line = journal.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    journal.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<JournalEntry, JournalFault> readJournalLine(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::unexpected(JournalFault::missingTab);
  auto path = encoding::base64StdDecode(line.substr(0, tab));
  if (!path || !unicode::validUtf8(*path)) return std::unexpected(JournalFault::badPath);
  return JournalEntry{std::move(*path), std::string(line.substr(tab + 1))};
}

}  // namespace orvane::configscript
