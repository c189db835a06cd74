#pragma once
// The journal that Write-OrvaneConfigFile keeps in a transaction folder: one
// line per write, "<base64 of the target's full path>\t<1|0>\n", "1" when
// the target existed and was first copied to "<line index>.bak".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::configscript {

std::string journalLine(std::string_view targetPath, bool existed);

// The journal's lines: split at "\n", a "\r" right before it dropped, and no
// empty last line after a final "\n". Empty lines in between stay.
std::vector<std::string_view> journalLines(std::string_view journal);

struct JournalEntry {
  std::string path;
  // The text after the first tab; only "1" means a backup exists.
  std::string flag;
  bool hasBackup() const { return flag == "1"; }
};

enum class JournalFault {
  missingTab,  // the line has no tab (an empty line included)
  badPath,     // the path is not canonical standard base64 of UTF-8 text
};

// One line read strictly: split at its first tab, the path decoded.
std::expected<JournalEntry, JournalFault> readJournalLine(std::string_view line);

}  // namespace orvane::configscript
