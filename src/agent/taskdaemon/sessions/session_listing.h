#pragma once
// The order of the session list, its keyset page cursor and the safe file
// name of a session identifier.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/taskdaemon/ipc/session_record.h"

namespace orvane::taskdaemon {

// One page of the session list.
struct SessionPage {
  std::vector<Session> sessions;
  std::int64_t nextCursor = 0;
  std::string nextCursorKey;
  bool hasMore = false;
};

// The later of StartedAt and StoppedAt (by their bytes) as an integer when
// it is one (milliseconds written by other clients), else as nanoseconds
// of its RFC 3339 time, else 0. Newer activity has a larger key.
std::int64_t sessionLifecycleSortKey(const Session& session);
// Newest first; equal keys by session identifier ascending.
void sortSessionsForList(std::vector<Session>& sessions);

struct SessionPageCursor {
  std::int64_t timestamp = 0;
  std::string sessionId;
};
// {"timestamp":<key>,"sessionId":<id>} as URL-safe base64 without padding.
std::string encodeSessionPageCursor(const Session& session);
std::string encodeSessionPageCursor(const SessionPageCursor& cursor);
std::optional<SessionPageCursor> decodeSessionPageCursor(std::string_view key);

// The page of `sessions` (already in list order) for the request.
SessionPage pageSessions(std::vector<Session> sessions, std::int64_t offset, std::string_view cursorKey,
                         std::int64_t pageSize, std::string_view query);

// A session that may be on a page: its list key and identifier, and its
// position in the caller's collection.
struct PageCandidate {
  std::int64_t key = 0;
  std::string_view sessionId;
  std::size_t index = 0;
};
// Which candidates form the page, in list order, and what follows it.
struct PageSelection {
  std::vector<PageCandidate> page;
  std::int64_t nextCursor = 0;
  std::string nextCursorKey;
  bool hasMore = false;
};
// Picks the page out of candidates in any order (the query already
// applied). Only the candidates up to the page's end are sorted, so a page
// costs little more than one pass over the candidates.
PageSelection selectSessionPage(std::vector<PageCandidate> candidates, std::int64_t offset,
                                std::string_view cursorKey, std::int64_t pageSize);
// The trimmed, lower-cased query; empty matches every session.
std::string normalizeSessionQuery(std::string_view query);
bool sessionMatchesQuery(const Session& session, std::string_view normalizedQuery);

// ASCII letters, digits, "-" and "_" kept, every other character one "_",
// at most 120 characters; "session" for a blank text.
std::string safeSessionFileName(std::string_view text);

}  // namespace orvane::taskdaemon
