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

// List order: newest key first, equal keys by identifier.
bool listedBefore(const PageCandidate& a, const PageCandidate& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.sessionId < b.sessionId;
}

// Comes after the cursor in list order.
bool afterCursor(const PageCandidate& candidate, const SessionPageCursor& cursor) {
  return candidate.key < cursor.timestamp ||
         (candidate.key == cursor.timestamp && candidate.sessionId > cursor.sessionId);
}

// The page of a selection, each session taken from the caller's collection.
template <class TakeSession>
SessionPage pageOf(PageSelection selection, TakeSession takeSession) {
  SessionPage page;
  page.sessions.reserve(selection.page.size());
  for (const PageCandidate& c : selection.page) page.sessions.push_back(takeSession(c.index));
  page.nextCursor = selection.nextCursor;
  page.nextCursorKey = std::move(selection.nextCursorKey);
  page.hasMore = selection.hasMore;
  return page;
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
  return encodeSessionPageCursor(SessionPageCursor{sessionLifecycleSortKey(session), session.sessionId});
}

std::string encodeSessionPageCursor(const SessionPageCursor& cursor) {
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

std::string normalizeSessionQuery(std::string_view query) { return unicode::toLower(unicode::trimSpace(query)); }

bool sessionMatchesQuery(const Session& session, std::string_view normalizedQuery) {
  if (normalizedQuery.empty()) return true;
  for (const std::string* field : {&session.name, &session.agentId, &session.status, &session.nativeSessionId,
                                   &session.workingDirectory}) {
    if (unicode::toLower(*field).find(normalizedQuery) != std::string::npos) return true;
  }
  return false;
}

PageSelection selectSessionPage(std::vector<PageCandidate> candidates, std::int64_t offset,
                                std::string_view cursorKey, std::int64_t pageSize) {
  if (const auto cursor = decodeSessionPageCursor(cursorKey)) {
    std::erase_if(candidates, [&](const PageCandidate& c) { return !afterCursor(c, *cursor); });
  }
  offset = std::max<std::int64_t>(offset, 0);
  const auto remaining = static_cast<std::int64_t>(candidates.size());
  const std::int64_t start = cursorKey.empty() ? std::min(offset, remaining) : 0;
  const std::int64_t size = pageSize >= 1 && pageSize <= kMaxPageSize ? pageSize : kDefaultPageSize;
  const std::int64_t end = std::min(start + size, remaining);
  std::partial_sort(candidates.begin(), candidates.begin() + end, candidates.end(), listedBefore);

  PageSelection selection;
  selection.page.assign(candidates.begin() + start, candidates.begin() + end);
  const auto shown = static_cast<std::int64_t>(selection.page.size());
  selection.nextCursor = offset > std::numeric_limits<std::int64_t>::max() - shown
                             ? std::numeric_limits<std::int64_t>::max()
                             : offset + shown;
  if (end < remaining && !selection.page.empty()) {
    selection.hasMore = true;
    const PageCandidate& last = selection.page.back();
    selection.nextCursorKey = encodeSessionPageCursor(SessionPageCursor{last.key, std::string(last.sessionId)});
  }
  return selection;
}

SessionPage pageSessions(std::vector<Session> sessions, std::int64_t offset, std::string_view cursorKey,
                         std::int64_t pageSize, std::string_view query) {
  const std::string needle = normalizeSessionQuery(query);
  std::vector<PageCandidate> candidates;
  candidates.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!sessionMatchesQuery(sessions[i], needle)) continue;
    candidates.push_back({sessionLifecycleSortKey(sessions[i]), sessions[i].sessionId, i});
  }
  return pageOf(selectSessionPage(std::move(candidates), offset, cursorKey, pageSize),
                [&](std::size_t i) { return std::move(sessions[i]); });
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

// Only the page's own records are copied: with a thousand stored sessions a
// page must not cost a copy and a full sort of all of them.
SessionPage Sessions::listSessionsPage(std::int64_t offset, std::string_view cursorKey, std::int64_t pageSize,
                                     std::string_view query) {
  const std::string needle = normalizeSessionQuery(query);
  const std::lock_guard lock(mu_);
  std::vector<const ManagedSession*> entries;
  std::vector<PageCandidate> candidates;
  entries.reserve(sessions_.size());
  candidates.reserve(sessions_.size());
  for (const auto& [id, entry] : sessions_) {
    if (!sessionMatchesQuery(entry.record, needle)) continue;
    candidates.push_back({sessionLifecycleSortKey(entry.record), id, entries.size()});
    entries.push_back(&entry);
  }
  const auto now = leaseNow();
  return pageOf(selectSessionPage(std::move(candidates), offset, cursorKey, pageSize),
                [&](std::size_t i) { return sessionWithController(*entries[i], now); });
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
