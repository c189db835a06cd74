#include "desktop/sessions/session_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "common/encoding.h"
#include "common/unicode.h"

namespace orvane::desktop {
namespace {

// Milliseconds from the day that the day count numbers 0 to 1970-01-01.
constexpr std::int64_t kEpochOffsetMillis = 62162121600000;

// An optional sign and one or more decimal digits that fit 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Checked arithmetic: any overflow makes the whole result unreadable.
struct Checked {
  std::int64_t value = 0;
  bool ok = true;
  Checked operator+(std::int64_t other) const {
    Checked out = *this;
    out.ok = ok && !__builtin_add_overflow(value, other, &out.value);
    return out;
  }
  Checked operator-(std::int64_t other) const {
    Checked out = *this;
    out.ok = ok && !__builtin_sub_overflow(value, other, &out.value);
    return out;
  }
  Checked operator*(std::int64_t other) const {
    Checked out = *this;
    out.ok = ok && !__builtin_mul_overflow(value, other, &out.value);
    return out;
  }
  Checked operator+(Checked other) const { return other.ok ? *this + other.value : Checked{0, false}; }
  Checked operator-(Checked other) const { return other.ok ? *this - other.value : Checked{0, false}; }
  // Truncates toward zero, as integer division does; only constant divisors.
  Checked operator/(std::int64_t divisor) const { return {value / divisor, ok}; }
};

std::optional<std::int64_t> parseDateTime(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = split(text.substr(0, t), '-');
  if (date.size() < 3) return std::nullopt;
  const auto year = readInteger(date[0]);
  const auto month = readInteger(date[1]);
  const auto day = readInteger(date[2]);
  if (!year || !month || !day) return std::nullopt;

  const std::string_view rest = text.substr(t + 1);
  const std::size_t zoneAt = rest.find_first_of("+-Z");
  const std::string_view time = rest.substr(0, zoneAt);
  const std::string_view zone = zoneAt == std::string_view::npos ? std::string_view() : rest.substr(zoneAt);
  const auto clock = split(time, ':');
  if (clock.size() < 3) return std::nullopt;
  const auto hour = readInteger(clock[0]);
  const auto minute = readInteger(clock[1]);
  const std::size_t dot = clock[2].find('.');
  const auto seconds = readInteger(clock[2].substr(0, dot));
  if (!hour || !minute || !seconds) return std::nullopt;
  std::int64_t millis = 0;
  if (dot != std::string_view::npos) {
    std::string fraction(clock[2].substr(dot + 1));
    if (fraction.size() < 3) fraction.resize(3, '0');
    millis = readInteger(std::string_view(fraction).substr(0, 3)).value_or(0);
  }

  Checked offset;
  if (!zone.empty() && zone != "Z") {
    const auto parts = split(zone.substr(1), ':');
    const std::int64_t hours = readInteger(parts[0]).value_or(0);
    const std::int64_t minutes = parts.size() > 1 ? readInteger(parts[1]).value_or(0) : 0;
    offset = Checked{hours} * 60 + minutes;
    // Ahead of UTC ("+", and a "Z" with more after it) is taken off.
    if (zone[0] != '-') offset = Checked{0} - offset;
  }

  const std::int64_t y = *month < 3 ? *year - 1 : *year;
  if (*month < 3 && *year == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  const Checked era = (y >= 0 ? Checked{y} : Checked{y} - 399) / 400;
  const Checked yoe = Checked{y} - era * 400;
  const Checked shiftedMonth = *month >= 3 ? Checked{*month} - 3 : Checked{*month} + 9;
  const Checked days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + (shiftedMonth * 153 + 2) / 5 + *day;
  const Checked total = ((((days * 24 + *hour) * 60 + *minute + offset) * 60 + *seconds) * 1000 + millis) -
                        kEpochOffsetMillis;
  if (!total.ok || !era.ok || !yoe.ok || !shiftedMonth.ok || !days.ok) return std::nullopt;
  return total.value;
}

bool validCursorAlphabet(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool contains(const std::string& text, std::string_view lowerQuery) {
  return lowerCaseFull(text).find(lowerQuery) != std::string::npos;
}

}  // namespace

std::int64_t parseTimestampMillis(std::string_view text) {
  const std::string_view trimmed = unicode::trimSpace(text);
  if (auto integer = readInteger(trimmed)) return *integer;
  return parseDateTime(trimmed).value_or(0);
}

std::int64_t sessionActivityTime(const SessionRecord& record) {
  const std::int64_t stopped = record.stoppedAt ? parseTimestampMillis(*record.stoppedAt) : 0;
  return std::max(parseTimestampMillis(record.startedAt), stopped);
}

bool sessionComesBefore(const SessionRecord& a, const SessionRecord& b) {
  const std::int64_t left = sessionActivityTime(a);
  const std::int64_t right = sessionActivityTime(b);
  if (left != right) return left > right;
  return a.sessionId < b.sessionId;
}

void sortSessions(std::vector<SessionRecord>& sessions) {
  // Activity times once per record, not once per comparison.
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) keys.emplace_back(sessionActivityTime(sessions[i]), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return sessions[a.second].sessionId < sessions[b.second].sessionId;
  });
  std::vector<SessionRecord> sorted;
  sorted.reserve(sessions.size());
  for (const auto& [time, index] : keys) sorted.push_back(std::move(sessions[index]));
  sessions = std::move(sorted);
}

std::string lowerCaseFull(std::string_view text) {
  icu::UnicodeString unicodeText = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicodeText.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicodeText.toUTF8String(lowered);
  return lowered;
}

bool sessionMatchesQuery(std::string_view lowerQuery, const SessionRecord& record) {
  return contains(record.sessionName, lowerQuery) || contains(record.agentId, lowerQuery) ||
         contains(record.workingDirectory, lowerQuery) || contains(record.nativeSessionId.value_or(""), lowerQuery) ||
         contains(record.status, lowerQuery);
}

std::string encodeSessionCursorKey(const SessionRecord& record) {
  const SessionPageCursor cursor{sessionActivityTime(record), record.sessionId};
  return encoding::base64RawUrlEncode(writeSessionPageCursor(cursor));
}

std::optional<SessionPageCursor> decodeSessionCursorKey(std::string_view key) {
  if (key.empty() || !validCursorAlphabet(key)) return std::nullopt;
  auto bytes = encoding::base64RawUrlDecode(key);
  // Only the one canonical spelling: unused trailing bits must be zero.
  if (!bytes || encoding::base64RawUrlEncode(*bytes) != key) return std::nullopt;
  auto cursor = decodeSessionPageCursor(std::string_view(*bytes));
  if (!cursor) return std::nullopt;
  return *cursor;
}

void retainSessionsAfterCursor(std::vector<SessionRecord>& sessions, const SessionPageCursor& cursor) {
  std::erase_if(sessions, [&](const SessionRecord& record) {
    const std::int64_t time = sessionActivityTime(record);
    const bool after = time < cursor.timestamp || (time == cursor.timestamp && record.sessionId > cursor.sessionId);
    return !after;
  });
}

SessionPage sessionListPage(std::vector<SessionRecord> sessions, std::uint64_t cursor, std::string_view cursorKey,
                            std::uint64_t pageSize, std::string_view query) {
  const std::string lowerQuery = lowerCaseFull(unicode::trimSpace(query));
  if (!lowerQuery.empty()) {
    std::erase_if(sessions, [&](const SessionRecord& record) { return !sessionMatchesQuery(lowerQuery, record); });
  }
  if (auto position = decodeSessionCursorKey(cursorKey)) retainSessionsAfterCursor(sessions, *position);
  const std::uint64_t count = sessions.size();
  const std::uint64_t start = cursorKey.empty() ? std::min(cursor, count) : 0;
  const std::uint64_t size = pageSize == 0 ? 1 : std::min<std::uint64_t>(pageSize, 100);
  const std::uint64_t end = start + size;
  SessionPage page;
  page.hasMore = end < count;
  const std::uint64_t last = std::min(end, count);
  page.sessions.assign(std::make_move_iterator(sessions.begin() + static_cast<std::ptrdiff_t>(start)),
                       std::make_move_iterator(sessions.begin() + static_cast<std::ptrdiff_t>(last)));
  const std::uint64_t delivered = page.sessions.size();
  page.nextCursor = cursor > std::numeric_limits<std::uint64_t>::max() - delivered
                        ? std::numeric_limits<std::uint64_t>::max()
                        : cursor + delivered;
  if (page.hasMore) page.nextCursorKey = encodeSessionCursorKey(page.sessions.back());
  return page;
}

json::Value sessionPageValue(const SessionPage& page) {
  json::Value sessions = json::Value::array();
  for (const auto& record : page.sessions) sessions.push_back(sessionRecordValue(record));
  return json::Value{{"hasMore", page.hasMore},
                     {"nextCursor", page.nextCursor},
                     {"nextCursorKey", page.nextCursorKey},
                     {"sessions", std::move(sessions)}};
}

}  // namespace orvane::desktop
