#include "agent/sessionadapter/fingerprint.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace orvane::sessionadapter {
namespace {

std::int64_t modifiedNanos(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

Result<SourceState> examineSource(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::pathError("stat", path.string(), errno));
  SourceState state;
  state.modifiedAt = timefmt::TimePoint(std::chrono::duration_cast<timefmt::TimePoint::duration>(
      std::chrono::nanoseconds(modifiedNanos(st))));
  state.regular = S_ISREG(st.st_mode);
  state.directory = S_ISDIR(st.st_mode);
  state.fingerprint = fmt::format("metadata-v3:{}:{}", modifiedNanos(st), static_cast<std::int64_t>(st.st_size));
  const std::string wal = path.string() + "-wal";
  struct stat walSt {};
  if (::stat(wal.c_str(), &walSt) == 0) {
    state.fingerprint += fmt::format(";wal:{}:{}", modifiedNanos(walSt), static_cast<std::int64_t>(walSt.st_size));
  }
  return state;
}

std::string sourceFingerprint(const std::filesystem::path& path) {
  auto state = examineSource(path);
  return state ? state->fingerprint : std::string(kMissingFingerprint);
}

}  // namespace orvane::sessionadapter
