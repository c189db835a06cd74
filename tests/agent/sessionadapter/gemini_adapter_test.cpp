// Gemini CLI's chat files and project markers.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/gemini_adapter.h"
#include "agent/sessionadapter/gemini_chat.h"
#include "fixture.h"

namespace orvane::sessionadapter {
namespace {

using namespace fixture;

std::string sid(unsigned n) { return R"("sessionId":")" + uuid(n) + "\""; }

TEST(GeminiChatTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<GeminiChat> want;
  };
  const std::string s = sid(1);
  const Case cases[] = {
      {"document with user and gemini messages",
       "{" + s + R"(,"title":"Doc","messages":[{"id":"m1","type":"user"},{"id":"m2","type":"gemini"}]})",
       GeminiChat{uuid(1), "Doc", true}},
      {"only info messages", "{" + s + R"(,"messages":[{"type":"info"},{"type":"info"}]})",
       GeminiChat{uuid(1), "", false}},
      {"journal renamed through $set",
       "{" + s + R"(,"title":"Old"})" "\n" R"({"$set":{"title":"New","ignored":1}})" "\n",
       GeminiChat{uuid(1), "New", false}},
      {"$set keeps the record's other members unread",
       "{" + s + "}\n" + R"({"$set":{"summary":"S"},"title":"unread"})" + "\n", GeminiChat{uuid(1), "S", false}},
      {"$set that is no object passes the record over", "{" + s + "}\n" + R"({"$set":5,"title":"unread"})",
       GeminiChat{uuid(1), "", false}},
      {"rewind to the first message empties the conversation",
       "{" + s + "}\n" + R"({"id":"m1","type":"user","content":"hi"})" "\n" +
           R"({"id":"m2","type":"gemini","content":"hello"})" "\n" + R"({"$rewindTo":"m1","title":"unread"})" "\n",
       GeminiChat{uuid(1), "", false}},
      {"rewind to a later message keeps the earlier turn",
       "{" + s + "}\n" + R"({"id":"m1","type":"user","content":"hi"})" "\n" +
           R"({"id":"m2","type":"info","content":"x"})" "\n" + R"({"$rewindTo":"m2"})" "\n",
       GeminiChat{uuid(1), "", true}},
      {"rewind to an unknown message empties everything",
       "{" + s + "}\n" + R"({"id":"m1","type":"user","content":"hi"})" "\n" + R"({"$rewindTo":"nope"})" "\n",
       GeminiChat{uuid(1), "", false}},
      {"messages after a rewind count again",
       "{" + s + "}\n" + R"({"id":"m1","type":"user","content":"hi"})" "\n" + R"({"$rewindTo":"m1"})" "\n" +
           R"({"id":"m1","type":"assistant","content":"again"})" "\n",
       GeminiChat{uuid(1), "", true}},
      {"array element without type or role is a turn", "{" + s + R"(,"history":[{"parts":[]}]})",
       GeminiChat{uuid(1), "", true}},
      {"role stands in for a blank type", "{" + s + R"(,"turns":[{"type":" ","role":"model"},{"role":"user"}]})",
       GeminiChat{uuid(1), "", true}},
      {"record without type is no message", "{" + s + "}\n" + R"({"role":"user","content":"hi"})" "\n",
       GeminiChat{uuid(1), "", false}},
      {"record with type but no content is no message", "{" + s + "}\n" + R"({"type":"user"})" "\n",
       GeminiChat{uuid(1), "", false}},
      {"a repeated message id takes the new turn flag",
       "{" + s + R"(,"messages":[{"id":"a","type":"user"}]})" "\n" + R"({"id":"a","type":"info","content":""})",
       GeminiChat{uuid(1), "", false}},
      {"a later array replaces the conversation",
       "{" + s + R"(,"messages":[{"type":"user"}]})" "\n" + R"({"messages":[{"type":"info"}]})",
       GeminiChat{uuid(1), "", false}},
      {"a list with a non-object is not a conversation", "{" + s + R"(,"messages":[{"type":"user"}, 5]})",
       GeminiChat{uuid(1), "", false}},
      {"name order title, name, summary", "{" + s + R"(,"summary":"S","name":"N"})", GeminiChat{uuid(1), "N", false}},
      {"a later empty title clears it", "{" + s + R"(,"title":"T","summary":"S"})" "\n" R"({"title":""})",
       GeminiChat{uuid(1), "S", false}},
      {"a non-text title is empty", "{" + s + R"(,"title":7,"summary":"S"})", GeminiChat{uuid(1), "S", false}},
      {"the last session identifier wins, others leave it",
       "{" + s + "}\n{" + sid(2) + "}\n" + R"({"sessionId":"not-a-uuid"})",
       GeminiChat{uuid(2), "", false}},
      {"no session identifier", R"({"messages":[{"type":"user"}]})", GeminiChat{"", "", true}},
      {"empty file", "", GeminiChat{"", "", false}},
      {"several objects on one line", "{" + s + R"(} {"type":"user","content":1})", GeminiChat{uuid(1), "", true}},
      {"cut off in the middle of a line", "{" + s + "}\n" + R"({"type":"user","cont)", std::nullopt},
      {"a value that is no object", "{" + s + "}\n[1]\n", std::nullopt},
      {"a bare number at the end", "{" + s + "}\n12", std::nullopt},
      {"garbage between records", "{" + s + "}\nxx\n{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = geminiChatMetadata(c.content);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->sessionId, c.want->sessionId) << c.name;
    EXPECT_EQ(got->name, c.want->name) << c.name;
    EXPECT_EQ(got->hasTurn, c.want->hasTurn) << c.name;
  }
}

class GeminiAdapterTest : public HomeTest {
 protected:
  fs::path root() const { return home() / ".gemini" / "tmp"; }
  void project(const std::string& name, const std::optional<std::string>& marker) {
    fs::create_directories(root() / name);
    if (marker) write(root() / name / ".project_root", *marker);
  }
  fs::path chat(const std::string& project, const std::string& file, const std::string& content) {
    const auto path = root() / project / "chats" / file;
    write(path, content);
    return path;
  }
  std::string turnChat(unsigned n, const std::string& title = "") const {
    return "{" + sid(n) + R"(,"title":")" + title + R"(","messages":[{"type":"user"}]})";
  }
  GeminiAdapter adapter() const { return GeminiAdapter(env()); }

  static std::vector<std::string> ids(const std::vector<NativeSessionCandidate>& found) {
    std::vector<std::string> out;
    for (const auto& c : found) out.push_back(c.id);
    return out;
  }
};

TEST_F(GeminiAdapterTest, ProjectsWhoseMarkersNameTheDirectoryAllContribute) {
  project("hash-a", "  /work/app\n");
  project("hash-b", "/work/app/");
  project("hash-c", "/work/other");
  const auto a = chat("hash-a", "session-1.json", turnChat(1, "One"));
  setModified(a, 1'700'000'000);
  chat("hash-b", "session-2.JSONL", turnChat(2));
  chat("hash-b", "notes.txt", turnChat(7));
  chat("hash-c", "session-3.json", turnChat(3));

  const auto found = adapter().discover("/work/app");
  ASSERT_EQ(ids(found), (std::vector<std::string>{uuid(1), uuid(2)}));
  EXPECT_EQ(found[0].name, "One");
  EXPECT_EQ(found[0].workingDirectory, "/work/app");  // the marker trimmed
  EXPECT_EQ(found[1].workingDirectory, "/work/app/");
  EXPECT_EQ(found[0].source, "Gemini CLI");
  EXPECT_EQ(found[0].modifiedAt, unixTime(1'700'000'000));
  EXPECT_TRUE(found[0].resumable);
  EXPECT_TRUE(found[0].resumabilityKnown);
  EXPECT_EQ(found[0].sourcePath, a.string());
  EXPECT_EQ(found[0].sourceFingerprint, sourceFingerprint(a));

  EXPECT_EQ(ids(adapter().discover("")), (std::vector<std::string>{uuid(1), uuid(2), uuid(3)}));
}

TEST_F(GeminiAdapterTest, BlankDirectoryUsesUnmarkedProjectsOnlyWhenNoneIsMarked) {
  project("marked", "/work/app");
  project("unmarked", std::nullopt);
  chat("marked", "a.json", turnChat(1));
  chat("unmarked", "b.json", turnChat(2));
  EXPECT_EQ(ids(adapter().discover("")), (std::vector<std::string>{uuid(1)}));

  fs::remove(root() / "marked" / ".project_root");
  EXPECT_EQ(ids(adapter().discover("  ")), (std::vector<std::string>{uuid(1), uuid(2)}));
}

TEST_F(GeminiAdapterTest, WithoutAMatchingMarkerTheProjectNamedLikeTheDirectoryIsUsed) {
  project("app", "/somewhere/else/app");
  project("other", std::nullopt);
  chat("app", "a.json", turnChat(1));
  chat("other", "b.json", turnChat(2));
  const auto found = adapter().discover("/work/app");
  ASSERT_EQ(ids(found), (std::vector<std::string>{uuid(1)}));
  EXPECT_EQ(found[0].workingDirectory, "/somewhere/else/app");  // its own marker

  fs::remove(root() / "app" / ".project_root");
  const auto unmarked = adapter().discover("/work/app");
  ASSERT_EQ(unmarked.size(), 1u);
  EXPECT_EQ(unmarked[0].workingDirectory, "");
  EXPECT_TRUE(adapter().discover("/").empty());
}

TEST_F(GeminiAdapterTest, FirstFileOfASessionWinsAndUndecodableChatsArePassedOver) {
  project("p", "/work/app");
  chat("p", "a.json", turnChat(1, "first"));
  chat("p", "b.jsonl", turnChat(1, "second"));
  chat("p", "c.jsonl", "{" + sid(2) + "}\n{\"cut");
  chat("p", "d.json", R"({"messages":[]})");  // no session identifier
  const auto found = adapter().discover("/work/app");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "first");
  auto checked = adapter().discoverIncrementalChecked("/work/app", {});
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(checked->size(), 1u);
}

TEST_F(GeminiAdapterTest, UnchangedChatsAreTakenOverWithoutReading) {
  project("p", "/work/app");
  const auto file = chat("p", "a.json", turnChat(1, "Before"));
  const auto first = adapter().discover("");
  swapContentKeepingMetadata(file, turnChat(1, "Later!"));
  EXPECT_EQ(adapter().discoverIncremental("", first).at(0).name, "Before");
  EXPECT_EQ(adapter().discoverIncrementalChecked("", first).value().at(0).name, "Before");
  EXPECT_EQ(adapter().discoverIncremental("", {}).at(0).name, "Later!");
}

TEST_F(GeminiAdapterTest, ConfirmAndBaseline) {
  project("p", "/work/app");
  project("q", "/work/other");
  chat("p", "a.json", turnChat(1));
  chat("p", "b.jsonl", "{" + sid(2) + "}\n");
  chat("q", "c.json", turnChat(3));

  const auto a = adapter();
  EXPECT_EQ(a.confirmCandidate("/work/app", "\t" + uuid(2) + " ", "", {}), uuid(2));
  EXPECT_EQ(a.confirmCandidate("/work/app", uuid(3), "", {}), "");
  EXPECT_EQ(a.confirmCandidate("/work/app", uuid(1), "", {uuid(1)}), "");
  EXPECT_EQ(a.confirmCandidate("/work/app", "session", "", {}), "");

  auto baseline = a.captureBaseline("/work/app");
  std::sort(baseline.begin(), baseline.end());
  EXPECT_EQ(baseline, (std::vector<std::string>{uuid(1), uuid(2)}));
  EXPECT_EQ(a.captureBaseline("").size(), 3u);  // a blank directory stands for every project
  EXPECT_TRUE(GeminiAdapter(fixedEnvironment("")).captureBaseline("").empty());
}

TEST_F(GeminiAdapterTest, CheckedDiscoveryFailures) {
  auto nothing = adapter().discoverIncrementalChecked("", {});
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_TRUE(nothing->empty());

  project("p", "/work/app");
  write(root() / "p" / "chats", "a file");
  auto notFolder = adapter().discoverIncrementalChecked("/work/app", {});
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().message(),
            "discover Gemini projects: Gemini chats path is not a directory: " + (root() / "p" / "chats").string());
  EXPECT_TRUE(adapter().discover("/work/app").empty());

  fs::remove(root() / "p" / "chats");
  fs::create_directories(root() / "p" / ".project_root.d");
  fs::remove(root() / "p" / ".project_root");
  fs::rename(root() / "p" / ".project_root.d", root() / "p" / ".project_root");  // a marker that cannot be read
  auto badMarker = adapter().discoverIncrementalChecked("/work/app", {});
  ASSERT_FALSE(badMarker);
  EXPECT_TRUE(badMarker.error().message().starts_with("discover Gemini projects: read project marker " +
                                                      (root() / "p").string() + ": read "))
      << badMarker.error().message();

  fs::remove_all(home() / ".gemini");
  write(home() / ".gemini" / "tmp", "a file where the project root should be");
  auto badRoot = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(badRoot);
  EXPECT_TRUE(badRoot.error().message().starts_with("discover Gemini projects: open ")) << badRoot.error().message();
}

TEST_F(GeminiAdapterTest, CheckedDiscoveryReportsAChatThatCannotBeRead) {
  project("p", "/work/app");
  fs::create_directories(root() / "p" / "chats" / "folder.json");  // listed as a directory: not a chat
  chat("p", "a.json", turnChat(1));
  fs::create_symlink(root() / "p" / "chats" / "folder.json", root() / "p" / "chats" / "link.json");
  auto found = adapter().discoverIncrementalChecked("/work/app", {});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().starts_with("read Gemini chat: read ")) << found.error().message();
  EXPECT_EQ(adapter().discover("/work/app").size(), 1u);
}

}  // namespace
}  // namespace orvane::sessionadapter
