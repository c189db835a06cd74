// The session list newest first, its pages with a keyset cursor and a
// search, the status check that notices a host that has gone away, and
// rename.

#include "agent/taskdaemon/sessions/session_listing.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "agent/taskdaemon/sessions/session_leases.h"
#include "agent/taskdaemon/sessions/session_process.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/encoding.h"
#include "common/json_fields.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kStatusSnapshotLimit = std::chrono::milliseconds(750);
constexpr std::int64_t kDefaultPageSize = 20;
constexpr std::int64_t kMaxPageSize = 100;
constexpr std::size_t kMaxSessionName = 120;
constexpr std::size_t kMaxSafeFileName = 120;

constexpr auto kSessionPageCursorRecord = json::record<SessionPageCursor>(
    "taskdaemon.sessionPageCursor",
    json::field("timestamp", &SessionPageCursor::timestamp),
    json::field("sessionId", &SessionPageCursor::sessionId));

// strconv.ParseInt(text, 10, 64): an optional sign, then decimal digits.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool matchesQuery(const Session& session, std::string_view query) {
  for (const std::string* field : {&session.name, &session.agentId, &session.status, &session.nativeSessionId,
                                   &session.workingDirectory}) {
    if (unicode::toLower(*field).find(query) != std::string::npos) return true;
  }
  return false;
}

// Comes after the cursor in list order.
bool afterCursor(const Session& session, const SessionPageCursor& cursor) {
  const std::int64_t key = sessionLifecycleSortKey(session);
  return key < cursor.timestamp || (key == cursor.timestamp && session.sessionId > cursor.sessionId);
}

}  // namespace

std::int64_t sessionLifecycleSortKey(const Session& session) {
  const std::string& activity = session.stoppedAt > session.startedAt ? session.stoppedAt : session.startedAt;
  if (const auto integer = parseInt64(unicode::trimSpace(activity))) return *integer;
  if (const auto time = timefmt::parseRFC3339(activity)) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count();
  }
  return 0;
}

void sortSessionsForList(std::vector<Session>& sessions) {
  std::vector<std::pair<std::int64_t, Session>> keyed;
  keyed.reserve(sessions.size());
  for (Session& session : sessions) keyed.emplace_back(sessionLifecycleSortKey(session), std::move(session));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.sessionId < b.second.sessionId;
  });
  sessions.clear();
  for (auto& [key, session] : keyed) sessions.push_back(std::move(session));
}

std::string encodeSessionPageCursor(const Session& session) {
  const SessionPageCursor cursor{sessionLifecycleSortKey(session), session.sessionId};
  return encoding::base64RawUrlEncode(json::marshal(json::write(kSessionPageCursorRecord, cursor)));
}

std::optional<SessionPageCursor> decodeSessionPageCursor(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const auto bytes = encoding::base64RawUrlDecode(key);
  if (!bytes) return std::nullopt;
  const auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto cursor = json::read(kSessionPageCursorRecord, *value);
  if (!cursor || cursor->sessionId.empty()) return std::nullopt;
  return std::move(*cursor);
}

SessionPage pageSessions(std::vector<Session> sessions, std::int64_t offset, std::string_view cursorKey,
                         std::int64_t pageSize, std::string_view query) {
  const std::string needle = unicode::toLower(unicode::trimSpace(query));
  if (!needle.empty()) std::erase_if(sessions, [&](const Session& s) { return !matchesQuery(s, needle); });
  if (const auto cursor = decodeSessionPageCursor(cursorKey)) {
    std::erase_if(sessions, [&](const Session& s) { return !afterCursor(s, *cursor); });
  }
  offset = std::max<std::int64_t>(offset, 0);
  const auto remaining = static_cast<std::int64_t>(sessions.size());
  const std::int64_t start = cursorKey.empty() ? std::min(offset, remaining) : 0;
  const std::int64_t size = pageSize >= 1 && pageSize <= kMaxPageSize ? pageSize : kDefaultPageSize;
  const std::int64_t end = std::min(start + size, remaining);

  SessionPage page;
  page.sessions.assign(std::make_move_iterator(sessions.begin() + start),
                       std::make_move_iterator(sessions.begin() + end));
  const auto shown = static_cast<std::int64_t>(page.sessions.size());
  page.nextCursor = offset > std::numeric_limits<std::int64_t>::max() - shown ? std::numeric_limits<std::int64_t>::max()
                                                                              : offset + shown;
  if (end < remaining && !page.sessions.empty()) {
    page.hasMore = true;
    page.nextCursorKey = encodeSessionPageCursor(page.sessions.back());
  }
  return page;
}

std::string safeSessionFileName(std::string_view text) {
  text = unicode::trimSpace(text);
  if (text.empty()) return "session";
  std::string name;
  while (!text.empty() && name.size() < kMaxSafeFileName) {
    const unicode::Rune rune = unicode::decode(text);
    const char32_t c = rune.value;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name += kept ? static_cast<char>(c) : '_';
    text.remove_prefix(std::max<std::size_t>(rune.size, 1));
  }
  return name;
}

std::vector<Session> Sessions::listSessions() {
  std::vector<Session> sessions;
  {
    const std::lock_guard lock(mu_);
    const auto now = leaseNow();
    sessions.reserve(sessions_.size());
    for (const auto& [id, entry] : sessions_) sessions.push_back(sessionWithController(entry, now));
  }
  sortSessionsForList(sessions);
  return sessions;
}

SessionPage Sessions::listSessionsPage(std::int64_t offset, std::string_view cursorKey, std::int64_t pageSize,
                                     std::string_view query) {
  return pageSessions(listSessions(), offset, cursorKey, pageSize, query);
}

Result<Session> Sessions::sessionStatus(std::string_view sessionId) {
  auto view = rawSession(sessionId);
  if (!view || view->status != kSessionRunning) return view;
  auto snapshot = sessionHostSnapshotWithTimeout(kStatusSnapshotLimit, *view);
  const bool gone = snapshot ? snapshot->exited : definitiveSessionHostFailure(snapshot.error());
  if (!gone) return view;
  // A port that refuses is no proof: the host is "exited" only once its
  // process is gone. Until then the check reports what the port said.
  if (!snapshot && inspectSessionHost(view->pid, sessionId, "").anyVersion) return fail(snapshot.error());

  finalizeNativeSessionIdentity(sessionId);
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return view;
  // Ended meanwhile (its waiter, a stop): answer that, not the stale "running".
  if (found->second.record.status != kSessionRunning) return sessionWithController(found->second, leaseNow());
  Session& record = found->second.record;
  record.status = kSessionExited;
  record.pid = 0;
  record.stoppedAt = timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now());
  if (record.nativeSessionState == kNativePending) {
    record.nativeSessionState = kNativeUnavailable;
    record.nativeSessionBaseline.clear();
  }
  if (auto persisted = persistSessionsLocked(); !persisted) {
    log::warn("persist sessions failed", {{"sessionId", std::string(sessionId)}, {"error", persisted.error()}});
  }
  return record;
}

Result<Session> Sessions::renameSession(std::string_view sessionId, std::string_view name) {
  const std::string_view trimmed = unicode::trimSpace(name);
  if (trimmed.empty()) return fail("session name is required");
  if (unicode::runeCount(trimmed) > kMaxSessionName) return fail("session name is too long");
  const std::lock_guard lock(mu_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return fail("session not found");
  Session& record = found->second.record;
  record.name = trimmed;
  record.nameCustomized = true;
  if (auto persisted = persistSessionsLocked(); !persisted) return fail(persisted.error());
  return record;
}

}  // namespace orvane::taskdaemon
