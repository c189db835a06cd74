#include "agent/sessionadapter/fingerprint.h"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "platform/files.h"

namespace orvane::sessionadapter {

Result<SourceState> examineSource(const std::filesystem::path& path) {
  const auto st = platform::fileStatus(path);
  if (!st) return fail(st.error());
  SourceState state;
  state.modifiedAt = timefmt::TimePoint(std::chrono::duration_cast<timefmt::TimePoint::duration>(
      std::chrono::nanoseconds(st->modifiedNanos)));
  state.regular = st->regular;
  state.directory = st->directory;
  state.fingerprint = fmt::format("metadata-v3:{}:{}", st->modifiedNanos, st->size);
  if (const auto wal = platform::fileStatus(path.string() + "-wal")) {
    state.fingerprint += fmt::format(";wal:{}:{}", wal->modifiedNanos, wal->size);
  }
  return state;
}

std::string sourceFingerprint(const std::filesystem::path& path) {
  auto state = examineSource(path);
  return state ? state->fingerprint : std::string(kMissingFingerprint);
}

}  // namespace orvane::sessionadapter
