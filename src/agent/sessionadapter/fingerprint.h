#pragma once
// A source file's fingerprint: its metadata alone (modification time and
// size, and those of its "-wal" companion), so an unchanged file can be
// recognised without opening it.

#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/time_format.h"

namespace orvane::sessionadapter {

inline constexpr std::string_view kMissingFingerprint = "missing";

struct SourceState {
  timefmt::TimePoint modifiedAt;
  bool regular = false;
  bool directory = false;
  // "metadata-v3:<mtime ns>:<size>" and, when the companion exists,
  // ";wal:<mtime ns>:<size>".
  std::string fingerprint;
};

// Examines the file (following links); fails as stat does ("stat <path>: ...").
Result<SourceState> examineSource(const std::filesystem::path& path);
// The fingerprint, or "missing" when the file cannot be examined.
std::string sourceFingerprint(const std::filesystem::path& path);

}  // namespace orvane::sessionadapter
