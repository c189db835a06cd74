#pragma once
// How the session list is ordered, searched and cut into pages: the
// activity time of a record, the order (newest activity first, then by id),
// the search over a record's texts and the page cursor that names a
// position in the order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/session_record.h"

namespace orvane::desktop {

// Milliseconds since 1970-01-01T00:00:00Z of an integer text ("+5", "-5",
// "1700000000000") or an RFC 3339-like date and time read leniently (no field
// range-checked, a fraction past three digits ignored); 0 for a text it
// cannot read and for a value that overflows 64 bits on the way.
std::int64_t parseTimestampMillis(std::string_view text);

// The later of the start and the stop time (an absent stop counts as 0).
std::int64_t sessionActivityTime(const SessionRecord& record);

// Activity time descending, then session id ascending (bytes).
bool sessionComesBefore(const SessionRecord& a, const SessionRecord& b);
void sortSessions(std::vector<SessionRecord>& sessions);

// Lower-cased with the full Unicode mapping (İ becomes i̇), not only ASCII.
std::string lowerCaseFull(std::string_view text);

// `lowerQuery` occurs in the lower-cased name, agent, folder, native session
// id or status.
bool sessionMatchesQuery(std::string_view lowerQuery, const SessionRecord& record);

// The record's position as base64url (no padding) of {"timestamp","sessionId"}.
std::string encodeSessionCursorKey(const SessionRecord& record);
// Nothing for an empty text, one with padding or characters outside the
// URL-safe alphabet, or bytes that are not such an object.
std::optional<SessionPageCursor> decodeSessionCursorKey(std::string_view key);

// Keeps, in order, the records that come after the cursor's position.
void retainSessionsAfterCursor(std::vector<SessionRecord>& sessions, const SessionPageCursor& cursor);

struct SessionPage {
  std::vector<SessionRecord> sessions;
  std::uint64_t nextCursor = 0;
  std::string nextCursorKey;
  bool hasMore = false;
};

// One page of `sessions` (in session order): filtered by the trimmed,
// lower-cased query, cut by the cursorKey when it is not empty (else by the
// offset `cursor`), at most 100 and at least 1 record.
SessionPage sessionListPage(std::vector<SessionRecord> sessions, std::uint64_t cursor, std::string_view cursorKey,
                            std::uint64_t pageSize, std::string_view query);

// The page reply, keys sorted by name at every level.
json::Value sessionPageValue(const SessionPage& page);

}  // namespace orvane::desktop
