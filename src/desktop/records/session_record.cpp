#include "desktop/records/session_record.h"

#include <array>

#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

template <std::size_t N>
std::optional<std::string> known(const std::optional<std::string>& text, const std::array<std::string_view, N>& values) {
  if (!text) return std::nullopt;
  for (const std::string_view value : values) {
    if (*text == value) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> knownNativeSessionState(const std::optional<std::string>& state) {
  return known(state, std::array<std::string_view, 3>{"pending", "confirmed", "unavailable"});
}

std::optional<std::string> knownResumabilityState(const std::optional<std::string>& state) {
  return known(state, std::array<std::string_view, 3>{"unknown", "resumable", "not-resumable"});
}

Result<std::vector<SessionRecord>> decodeSessionRecords(std::string_view text) {
  return strict::decode<std::vector<SessionRecord>>(text, records::kSessionRecord);
}

std::string writeSessionRecord(const SessionRecord& record) {
  return strict::writeDirect(record, records::kSessionRecord);
}

std::string writeSessionRecords(const std::vector<SessionRecord>& list) {
  return strict::writeDirect(list, records::kSessionRecord);
}

json::Value sessionRecordValue(const SessionRecord& record) {
  return strict::genericValue(record, records::kSessionRecord);
}

Result<SessionPageCursor> decodeSessionPageCursor(std::string_view text) {
  return strict::decode<SessionPageCursor>(text, records::kSessionPageCursor);
}

std::string writeSessionPageCursor(const SessionPageCursor& cursor) {
  return strict::writeDirect(cursor, records::kSessionPageCursor);
}

}  // namespace orvane::desktop
