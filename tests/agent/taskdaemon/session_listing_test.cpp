// The session list's order, its keyset cursor, the paged list with its
// search, and the safe file name of a session identifier.

#include <gtest/gtest.h>

#include <set>

#include "agent/taskdaemon/sessions/session_listing.h"
#include "common/encoding.h"

namespace orvane::taskdaemon {
namespace {

Session session(std::string id, std::string startedAt, std::string stoppedAt = "") {
  Session s;
  s.sessionId = std::move(id);
  s.startedAt = std::move(startedAt);
  s.stoppedAt = std::move(stoppedAt);
  s.status = "running";
  return s;
}

std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const Session& s : sessions) out.push_back(s.sessionId);
  return out;
}

std::string at(int second) {
  return "2025-01-02T03:04:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".5Z";
}

TEST(SessionListingTest, SortKeysAndListOrder) {
  const struct {
    Session s;
    std::int64_t key;
  } keys[] = {
      {session("a", "1970-01-01T00:00:01.000000002Z"), 1000000002},
      {session("b", " 1700000000000 "), 1700000000000},
      {session("c", "-5"), -5},
      {session("d", "yesterday"), 0},
      {session("e", ""), 0},
      {session("f", "1970-01-01T00:00:01Z", "1970-01-01T00:00:03+00:00"), 3000000000},
      {session("g", "1970-01-01T00:00:01+01:00"), -3599000000000},
  };
  for (const auto& k : keys) EXPECT_EQ(sessionLifecycleSortKey(k.s), k.key) << k.s.sessionId;

  // Equal keys by identifier; a later stop counts as later activity.
  std::vector<Session> list = {session("z", at(10)), session("b", at(10)), session("old", at(5), at(20)),
                               session("m", at(10)), session("junk", "not a time"), session("ms", "86400000")};
  sortSessionsForList(list);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"old", "b", "m", "z", "ms", "junk"}));
}

TEST(SessionListingTest, TheCursorKeyRoundTripsAndRejectsOtherTexts) {
  const Session s = session("s-1", "1700000000000");
  const std::string key = encodeSessionPageCursor(s);
  EXPECT_EQ(encoding::base64RawUrlDecode(key).value(), R"({"timestamp":1700000000000,"sessionId":"s-1"})");
  const auto cursor = decodeSessionPageCursor(key);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->timestamp, 1700000000000);
  EXPECT_EQ(cursor->sessionId, "s-1");
  for (const std::string& bad :
       {std::string(), std::string("%%%"), key + "=", encoding::base64RawUrlEncode("[1]"),
        encoding::base64RawUrlEncode(R"({"timestamp":1,"sessionId":""})"),
        encoding::base64RawUrlEncode(R"({"timestamp":"1","sessionId":"x"})"), encoding::base64RawUrlEncode("{")}) {
    EXPECT_FALSE(decodeSessionPageCursor(bad)) << bad;
  }
}

TEST(SessionListingTest, PagingWithTheCursorListsEverySessionOnceInOrder) {
  // 250 sessions, many sharing a key.
  std::vector<Session> all;
  for (int i = 0; i < 250; ++i) all.push_back(session("s" + std::to_string(i), at(i % 37)));
  sortSessionsForList(all);
  const std::vector<std::string> expected = ids(all);

  for (const std::int64_t size : {1, 7, 20, 100}) {
    std::vector<std::string> seen;
    std::string key;
    std::int64_t offset = 0;
    for (int pages = 0; pages < 300; ++pages) {
      const SessionPage page = pageSessions(all, offset, key, size, "");
      EXPECT_EQ(page.nextCursor, offset + static_cast<std::int64_t>(page.sessions.size()));
      for (const std::string& id : ids(page.sessions)) seen.push_back(id);
      if (!page.hasMore) {
        EXPECT_EQ(page.nextCursorKey, "");
        break;
      }
      EXPECT_EQ(static_cast<std::int64_t>(page.sessions.size()), size);
      key = page.nextCursorKey;
      offset = page.nextCursor;
    }
    EXPECT_EQ(seen, expected) << size;
  }
}

// The daemon keeps its sessions by identifier, not in list order: pages of
// such a collection, by cursor and by offset, still follow the list order.
TEST(SessionListingTest, PagesOfACollectionInIdentifierOrderFollowTheListOrder) {
  std::vector<Session> byId;
  for (int i = 0; i < 120; ++i) byId.push_back(session("s" + std::to_string(1000 + i), at((i * 7) % 23)));
  std::vector<Session> sorted = byId;
  sortSessionsForList(sorted);
  const std::vector<std::string> expected = ids(sorted);

  std::vector<std::string> byCursor;
  std::vector<std::string> byOffset;
  std::string key;
  for (std::int64_t offset = 0;;) {
    const SessionPage cursorPage = pageSessions(byId, 0, key, 7, "");
    for (const std::string& id : ids(cursorPage.sessions)) byCursor.push_back(id);
    const SessionPage offsetPage = pageSessions(byId, offset, "", 7, "");
    for (const std::string& id : ids(offsetPage.sessions)) byOffset.push_back(id);
    EXPECT_EQ(cursorPage.hasMore, offsetPage.hasMore);
    if (!cursorPage.hasMore) break;
    key = cursorPage.nextCursorKey;
    offset = offsetPage.nextCursor;
  }
  EXPECT_EQ(byCursor, expected);
  EXPECT_EQ(byOffset, expected);
}

TEST(SessionListingTest, SessionsAddedBetweenPages) {
  std::vector<Session> all;
  for (int i = 0; i < 30; ++i) all.push_back(session("s" + std::to_string(i), at(i)));
  sortSessionsForList(all);
  const SessionPage first = pageSessions(all, 0, "", 10, "");
  ASSERT_TRUE(first.hasMore);
  // A newer session is not repeated or shifted into the next page; an older
  // one than the cursor shows on a later page.
  all.insert(all.begin(), session("newer", at(59)));
  all.push_back(session("older", "2024-01-01T00:00:00Z"));
  sortSessionsForList(all);
  std::vector<std::string> rest;
  std::string key = first.nextCursorKey;
  while (!key.empty()) {
    const SessionPage page = pageSessions(all, 0, key, 10, "");
    for (const std::string& id : ids(page.sessions)) rest.push_back(id);
    key = page.nextCursorKey;
  }
  std::vector<std::string> expected;
  for (int i = 19; i >= 0; --i) expected.push_back("s" + std::to_string(i));
  expected.push_back("older");
  EXPECT_EQ(rest, expected);
}

TEST(SessionListingTest, PageSizeOffsetAndUndecodableCursor) {
  std::vector<Session> all;
  for (int i = 0; i < 150; ++i) all.push_back(session("s" + std::to_string(i + 100), at(i % 60)));
  sortSessionsForList(all);
  const struct {
    std::int64_t size;
    std::size_t shown;
  } sizes[] = {{0, 20}, {-5, 20}, {500, 20}, {101, 20}, {100, 100}, {1, 1}};
  for (const auto& c : sizes) EXPECT_EQ(pageSessions(all, 0, "", c.size, "").sessions.size(), c.shown) << c.size;

  const SessionPage offset = pageSessions(all, 40, "", 0, "");
  EXPECT_EQ(offset.sessions.front().sessionId, all[40].sessionId);
  EXPECT_EQ(offset.nextCursor, 60);
  // An undecodable key: the first page, the offset still counted.
  const SessionPage bad = pageSessions(all, 40, "not*base64", 0, "");
  EXPECT_EQ(bad.sessions.front().sessionId, all[0].sessionId);
  EXPECT_EQ(bad.nextCursor, 60);
  const SessionPage negative = pageSessions(all, -3, "", 10, "");
  EXPECT_EQ(negative.sessions.front().sessionId, all[0].sessionId);
  EXPECT_EQ(negative.nextCursor, 10);
  const SessionPage past = pageSessions(all, 1000, "", 10, "");
  EXPECT_TRUE(past.sessions.empty());
  EXPECT_FALSE(past.hasMore);
  EXPECT_EQ(past.nextCursor, 1000);
  EXPECT_TRUE(pageSessions({}, 0, "", 0, "").sessions.empty());
}

TEST(SessionListingTest, SearchMatchesFieldsInAnyLetterCase) {
  auto make = [](std::string id, std::string agent, std::string name, std::string dir, std::string status) {
    Session s = session(std::move(id), at(1));
    s.agentId = std::move(agent);
    s.name = std::move(name);
    s.workingDirectory = std::move(dir);
    s.status = std::move(status);
    return s;
  };
  std::vector<Session> all = {make("1", "codex", "a", "/w", "running"), make("2", "claude-code", "My Codex run", "/w", "stopped"),
                              make("3", "gemini", "b", "/home/CODEX", "exited"), make("4", "gemini", "c", "/w", "running")};
  Session native = make("5", "grok", "d", "/w", "stopped");
  native.nativeSessionId = "abc-CODEX-1";
  all.push_back(native);
  sortSessionsForList(all);
  EXPECT_EQ(ids(pageSessions(all, 0, "", 0, "  CODEX ").sessions), (std::vector<std::string>{"1", "2", "3", "5"}));
  EXPECT_EQ(ids(pageSessions(all, 0, "", 0, "running").sessions), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(pageSessions(all, 0, "", 0, "   ").sessions.size(), 5u);
}

TEST(SessionListingTest, SafeFileNames) {
  EXPECT_EQ(safeSessionFileName("claude-code"), "claude-code");
  EXPECT_EQ(safeSessionFileName(" a b/c会_d "), "a_b_c__d");
  EXPECT_EQ(safeSessionFileName("  \t"), "session");
  EXPECT_EQ(safeSessionFileName(std::string(300, 'x')).size(), 120u);
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "会";
  EXPECT_EQ(safeSessionFileName(wide), std::string(120, '_'));
}

}  // namespace
}  // namespace orvane::taskdaemon
