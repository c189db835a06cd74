#include "desktop/sessions/session_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "desktop/sessions/session_ids.h"

namespace orvane::desktop {
namespace {

SessionRecord record(std::string id, std::string startedAt, std::optional<std::string> stoppedAt = std::nullopt) {
  SessionRecord r;
  r.sessionId = std::move(id);
  r.sessionName = "Session";
  r.agentId = "codex";
  r.workingDirectory = "/work";
  r.permissionProfile = "default";
  r.startedAt = std::move(startedAt);
  r.stoppedAt = std::move(stoppedAt);
  r.status = "running";
  return r;
}

std::vector<std::string> ids(const std::vector<SessionRecord>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.sessionId);
  return out;
}

TEST(SessionOrder, TimestampTable) {
  const struct {
    std::string text;
    std::int64_t millis;
  } cases[] = {
      {"1700000000000", 1700000000000},
      {"+5", 5},
      {"-5", -5},
      {"-", 0},
      {"", 0},
      {"2024-01-02T03:04:05Z", 1704164645000},
      {" \t2024-01-02T03:04:05Z\u3000", 1704164645000},
      {"2024-01-02T03:04:05.5+08:00", 1704135845500},
      {"2024-01-02T03:04:05-05:30", 1704184445000},
      {"2024-01-02T03:04:05.123456789Z", 1704164645123},
      {"2024-01-02T03:04:05.12a", 1704164645000},
      {"2024-01-02 03:04:05", 0},
      {"2024-01-02T03:04Z", 0},
      {"1970-01-01T00:00:00Z", 0},
      // An integer past 64 bits is not an integer, and not a date either.
      {"9223372036854775808", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      // Fields that overflow on the way give 0, not a wrapped value.
      {"9223372036854775807-01-01T00:00:00Z", 0},
      {"2024-01-02T9223372036854775807:00:00Z", 0},
      {"-9223372036854775808-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05+9223372036854775807:00", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTimestampMillis(c.text), c.millis) << c.text;
}

TEST(SessionOrder, NewestActivityFirstThenIdBytes) {
  std::vector<SessionRecord> list = {
      record("b-unreadable", "soon"),
      record("a-unreadable", "soon"),
      record("negative", "-20", "-10"),
      record("stopped-late", "1000", "5000"),
      record("started-mid", "3000"),
      record("s", "3000"),
  };
  sortSessions(list);
  EXPECT_EQ(ids(list),
            (std::vector<std::string>{"stopped-late", "s", "started-mid", "a-unreadable", "b-unreadable", "negative"}));
  EXPECT_TRUE(sessionComesBefore(list[0], list[1]));
  EXPECT_FALSE(sessionComesBefore(list[1], list[0]));
}

TEST(SessionOrder, QueryMatchesEveryTextWithFullLowerCasing) {
  SessionRecord r = record("id", "1");
  r.sessionName = "İstanbul Notes";
  r.agentId = "codex";
  r.workingDirectory = "/Projekt/STRASSE";
  r.nativeSessionId = "Native-ABC";
  r.status = "exited";
  const struct {
    std::string query;
    bool matches;
  } cases[] = {
      {"codex", true},       {lowerCaseFull("CODEX"), true}, {lowerCaseFull("i̇stanbul"), true},
      {lowerCaseFull("İSTANBUL"), true}, {"strasse", true},  {"native-abc", true},
      {"exited", true},      {"running", false},             {"zzz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionMatchesQuery(c.query, r), c.matches) << c.query;
  // Full mapping: the dotted capital I becomes i + combining dot, not plain i.
  EXPECT_EQ(lowerCaseFull("İ"), "i\u0307");
  r.nativeSessionId.reset();
  EXPECT_FALSE(sessionMatchesQuery("native", r));
}

TEST(SessionOrder, CursorKeyIsUrlSafeUnpaddedJson) {
  const SessionRecord r = record("session-ÿ?>", "2024-01-02T03:04:05Z");
  const std::string key = encodeSessionCursorKey(r);
  EXPECT_EQ(key.find('='), std::string::npos);
  EXPECT_EQ(encoding::base64RawUrlDecode(key).value(), R"({"timestamp":1704164645000,"sessionId":"session-ÿ?>"})");
  const auto cursor = decodeSessionCursorKey(key);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->timestamp, 1704164645000);
  EXPECT_EQ(cursor->sessionId, "session-ÿ?>");

  const std::string standard = encoding::base64StdEncode(R"({"timestamp":1,"sessionId":"a"})");
  for (const std::string& bad : {std::string(), standard, key + "=", encoding::base64RawUrlEncode("[1]"),
                                encoding::base64RawUrlEncode(R"({"timestamp":"1","sessionId":"a"})"),
                                encoding::base64RawUrlEncode(R"({"timestamp":1.5,"sessionId":"a"})"), key + "\n"}) {
    EXPECT_FALSE(decodeSessionCursorKey(bad)) << bad;
  }
}

std::vector<SessionRecord> fiveSessions() {
  std::vector<SessionRecord> list;
  for (int i = 0; i < 5; ++i) list.push_back(record("s" + std::to_string(i), std::to_string(1000 - i)));
  list[1].agentId = "claude-code";
  list[3].agentId = "claude-code";
  sortSessions(list);
  return list;
}

TEST(SessionPage, WalkingByCursorKeyReturnsEveryMatchOnceInOrder) {
  for (const std::string query : {"", "  CLAUDE "}) {
    std::vector<std::string> seen;
    std::string key;
    std::uint64_t pages = 0;
    while (true) {
      const SessionPage page = sessionListPage(fiveSessions(), 0, key, 2, query);
      for (const auto& r : page.sessions) seen.push_back(r.sessionId);
      ++pages;
      if (!page.hasMore) {
        EXPECT_EQ(page.nextCursorKey, "");
        break;
      }
      ASSERT_FALSE(page.nextCursorKey.empty());
      key = page.nextCursorKey;
      ASSERT_LT(pages, 10u);
    }
    if (query.empty()) {
      EXPECT_EQ(seen, (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s3"}));
    }
  }
}

TEST(SessionPage, OffsetsSizesAndCursorEdges) {
  // pageSize 0 gives one record, 500 at most 100.
  EXPECT_EQ(sessionListPage(fiveSessions(), 0, "", 0, "").sessions.size(), 1u);
  std::vector<SessionRecord> many;
  for (int i = 0; i < 150; ++i) many.push_back(record("m" + std::to_string(1000 + i), "1"));
  const SessionPage big = sessionListPage(many, 0, "", 500, "");
  EXPECT_EQ(big.sessions.size(), 100u);
  EXPECT_TRUE(big.hasMore);

  // Past the end: nothing, no key, the cursor stays.
  const SessionPage past = sessionListPage(fiveSessions(), 9, "", 2, "");
  EXPECT_TRUE(past.sessions.empty());
  EXPECT_FALSE(past.hasMore);
  EXPECT_EQ(past.nextCursor, 9u);
  EXPECT_EQ(past.nextCursorKey, "");

  // The last page by offset still counts what it delivered.
  const SessionPage last = sessionListPage(fiveSessions(), 4, "", 2, "");
  EXPECT_EQ(ids(last.sessions), (std::vector<std::string>{"s4"}));
  EXPECT_FALSE(last.hasMore);
  EXPECT_EQ(last.nextCursor, 5u);

  // A key that does not decode starts at 0 and ignores the offset.
  const SessionPage garbage = sessionListPage(fiveSessions(), 3, "not a key!", 2, "");
  EXPECT_EQ(ids(garbage.sessions), (std::vector<std::string>{"s0", "s1"}));
  EXPECT_EQ(garbage.nextCursor, 5u);

  // The key of a session that is gone cuts at its position.
  const std::string gone = encodeSessionCursorKey(record("s1x", "999"));
  EXPECT_EQ(ids(sessionListPage(fiveSessions(), 0, gone, 10, "").sessions),
            (std::vector<std::string>{"s2", "s3", "s4"}));

  // The count is held at the largest value instead of wrapping.
  EXPECT_EQ(sessionListPage(fiveSessions(), std::numeric_limits<std::uint64_t>::max(), gone, 10, "").nextCursor,
            std::numeric_limits<std::uint64_t>::max());
}

TEST(SessionPage, ReplyKeysAreSortedAtEveryLevel) {
  const json::Value reply = sessionPageValue(sessionListPage(fiveSessions(), 0, "", 1, ""));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hasMore", "nextCursor", "nextCursorKey", "sessions"}));
  std::vector<std::string> recordKeys;
  for (const auto& [key, value] : reply["sessions"][0].items()) recordKeys.push_back(key);
  EXPECT_EQ(recordKeys.size(), 21u);
  EXPECT_TRUE(std::is_sorted(recordKeys.begin(), recordKeys.end()));
}

TEST(SessionIds, SuffixIsMillisHexThenFourCounterDigits) {
  EXPECT_EQ("stream-" + nameSuffix(255, 7), "stream-ff0007");
  EXPECT_EQ(nameSuffix(0, 0x12345), "02345");
  const std::string a = newStreamId();
  const std::string b = newSessionId();
  EXPECT_TRUE(a.starts_with("stream-"));
  EXPECT_TRUE(b.starts_with("session-"));
  EXPECT_NE(a.substr(a.size() - 4), b.substr(b.size() - 4));
}

}  // namespace
}  // namespace orvane::desktop
