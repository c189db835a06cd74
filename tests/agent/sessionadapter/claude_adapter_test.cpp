// Claude Code's project history files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "agent/sessionadapter/claude_adapter.h"
#include "agent/sessionadapter/fingerprint.h"
#include "fixture.h"

namespace orvane::sessionadapter {
namespace {

using namespace fixture;

class ClaudeAdapterTest : public HomeTest {
 protected:
  fs::path projects() const { return home() / ".claude" / "projects"; }
  fs::path history(const std::string& project, const std::string& id) const {
    return project.empty() ? projects() / (id + ".jsonl") : projects() / project / (id + ".jsonl");
  }
  ClaudeAdapter adapter() const { return ClaudeAdapter(env()); }

  static const NativeSessionCandidate* find(const std::vector<NativeSessionCandidate>& found, const std::string& id) {
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& c) { return c.id == id; });
    return it == found.end() ? nullptr : &*it;
  }
};

TEST(ClaudeProjectSlugTest, KeepsAsciiLettersDigitsAndHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\me\\proj", "C--Users-me-proj"},
      {"/home/me/my_proj-2", "-home-me-my-proj-2"},
      {"/a/\xc3\xa9t\xc3\xa9", "-a--t-"},  // one "-" per character outside ASCII
      {"/x\xff", "-x-"},                   // and per invalid byte
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(claudeProjectSlug(in), want) << in;
}

TEST_F(ClaudeAdapterTest, DiscoversHistoryFilesWithTheirMetadata) {
  const std::string upper = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  const auto a = history("-work-app", uuid(1));
  write(a,
        R"({"type":"summary","summary":"  Earlier summary "})"
        "\n"
        R"({"type":"system"})"
        "\n"
        R"({"cwd":"/work/app","type":"user","slug":"quiet-slug"})"
        "\n"
        "not json\n"
        R"({"cwd":"/elsewhere","title":"Real title"})"
        "\n");
  setModified(a, 1'700'000'000);
  write(history("-work-app", upper), R"({"cwd":"/work/app","type":"assistant"})" "\n");
  write(history("-work-app", "notes"), R"({"cwd":"/work/app","type":"user"})" "\n");  // a side file
  write(history("-work-app", "agent-" + uuid(9)), R"({"cwd":"/work/app"})" "\n");
  write(projects() / "-work-app" / (uuid(8) + ".txt"), R"({"cwd":"/work/app","type":"user"})" "\n");
  write(history("", uuid(2)), R"({"cwd":"/loose","type":"user"})" "\n");

  const auto found = adapter().discover("");
  ASSERT_EQ(found.size(), 4u);
  // The projects folder itself comes first, then its subfolders in name order.
  EXPECT_EQ(found[0].id, uuid(2));
  EXPECT_EQ(found[0].workingDirectory, "/loose");
  EXPECT_EQ(found[1].id, uuid(1));
  EXPECT_EQ(found[2].id, upper);
  EXPECT_TRUE(found[2].resumable);
  EXPECT_EQ(found[3].id, "agent-" + uuid(9));
  EXPECT_FALSE(found[3].resumable);

  const auto& first = found[1];
  EXPECT_EQ(first.name, "Real title");
  EXPECT_EQ(first.workingDirectory, "/work/app");  // the first non-empty "cwd"
  EXPECT_EQ(first.modifiedAt, unixTime(1'700'000'000));
  EXPECT_EQ(first.source, "Claude Code");
  EXPECT_TRUE(first.resumable);
  EXPECT_TRUE(first.resumabilityKnown);
  EXPECT_EQ(first.sourcePath, a.string());
  EXPECT_EQ(first.sourceFingerprint, sourceFingerprint(a));
}

TEST_F(ClaudeAdapterTest, NameAndResumability) {
  struct Case {
    const char* name;
    std::string lines;
    std::string wantName;
    bool wantResumable;
  };
  const Case cases[] = {
      {"custom title wins", R"({"customTitle":" Mine ","title":"T","summary":"S","slug":"s","type":"user"})", "Mine",
       true},
      {"a later empty custom title clears it",
       R"({"customTitle":"Mine"})"
       "\n"
       R"({"customTitle":"","summary":"S"})",
       "S", false},
      {"a null custom title changes nothing",
       R"({"customTitle":"Mine"})"
       "\n"
       R"({"customTitle":null})",
       "Mine", false},
      {"an empty title keeps the earlier one",
       R"({"title":"First"})"
       "\n"
       R"({"title":""})",
       "First", false},
      {"slug last", R"({"slug":"brave-otter","type":"assistant"})", "brave-otter", true},
      {"only a summary line is not resumable", R"({"type":"summary","summary":"Done"})", "Done", false},
      {"a line with a non-text value is skipped whole", R"({"summary":"S","title":5})", "", false},
      {"type must match exactly", R"({"type":"User"})", "", false},
  };
  unsigned n = 100;
  for (const auto& c : cases) {
    const auto file = history("-p", uuid(++n));
    write(file, c.lines + "\n");
    const auto found = adapter().discover("");
    const auto* candidate = find(found, uuid(n));
    ASSERT_NE(candidate, nullptr) << c.name;
    EXPECT_EQ(candidate->name, c.wantName) << c.name;
    EXPECT_EQ(candidate->resumable, c.wantResumable) << c.name;
  }
}

TEST_F(ClaudeAdapterTest, WorkingDirectoryFromTheFirstLineThatHasOne) {
  write(history("-p", uuid(1)),
        R"({"type":"user"})"
        "\n"
        R"({"cwd":"/second"})"
        "\n"
        R"({"cwd":"/third"})"
        "\n");
  const auto found = adapter().discover("");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].workingDirectory, "/second");
}

TEST_F(ClaudeAdapterTest, OverlongLineEndsTheTurnScan) {
  write(history("-p", uuid(1)), R"({"cwd":"/w","pad":")" + std::string(1 << 20, 'x') + "\"}\n" +
                                    R"({"type":"user"})" + "\n");
  const auto found = adapter().discover("");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].workingDirectory, "/w");  // metadata reads lines of any length
  EXPECT_FALSE(found[0].resumable);
}

TEST_F(ClaudeAdapterTest, SameIdentifierInTwoProjectsYieldsTheFirstThatPassesTheFilter) {
  write(history("-a", uuid(1)), R"({"cwd":"/other","type":"user"})" "\n");
  write(history("-b", uuid(1)), R"({"cwd":"/work/app","title":"B","type":"user"})" "\n");
  write(history("-c", uuid(1)), R"({"cwd":"/work/app","title":"C","type":"user"})" "\n");

  const auto all = adapter().discover("");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].workingDirectory, "/other");

  const auto mine = adapter().discover("/work/app/");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].name, "B");
}

TEST_F(ClaudeAdapterTest, UnchangedFilesAreTakenOverWithoutReading) {
  const auto file = history("-p", uuid(1));
  write(file, R"({"cwd":"/work/app","title":"Before","type":"user"})" "\n");
  const auto first = adapter().discover("");
  ASSERT_EQ(first.size(), 1u);

  // Same size and time: the earlier candidate stands, the new text is unseen.
  swapContentKeepingMetadata(file, R"({"cwd":"/work/app","title":"Later!","type":"user"})" "\n");
  const auto reused = adapter().discoverIncremental("", first);
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].name, "Before");

  // Without the earlier candidates, or once the time changes, the file is read.
  EXPECT_EQ(adapter().discoverIncremental("", {})[0].name, "Later!");
  setModified(file, 1'600'000'000);
  const auto reread = adapter().discoverIncremental("", first);
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread[0].name, "Later!");

  // A reused candidate still passes the directory filter.
  EXPECT_TRUE(adapter().discoverIncremental("/elsewhere", reread).empty());
}

TEST_F(ClaudeAdapterTest, ConfirmCandidate) {
  const std::string dir = (temp_.path() / "work" / "app").string();
  fs::create_directories(dir);
  const std::string slug = claudeProjectSlug(dir);
  write(history(slug, uuid(1)), R"({"type":"user"})" "\n");
  write(history("-somewhere-else", uuid(2)), R"({"type":"user"})" "\n");

  const auto a = adapter();
  EXPECT_EQ(a.confirmCandidate(dir, "  " + uuid(1) + "\n", "", {}), uuid(1));
  EXPECT_EQ(a.confirmCandidate(dir + "/", uuid(1), "2025-01-01T00:00:00Z", {}), uuid(1));
  EXPECT_EQ(a.confirmCandidate(dir, uuid(1), "", {" " + uuid(1) + " "}), "");  // in the baseline
  EXPECT_EQ(a.confirmCandidate(dir, uuid(2), "", {}), "");  // another project's session
  EXPECT_EQ(a.confirmCandidate(dir, uuid(3), "", {}), "");
  EXPECT_EQ(a.confirmCandidate(dir, "", "", {}), "");
  EXPECT_EQ(a.confirmCandidate(dir, "not-an-id", "", {}), "");
  EXPECT_EQ(ClaudeAdapter(fixedEnvironment("")).confirmCandidate(dir, uuid(1), "", {}), "");
}

TEST_F(ClaudeAdapterTest, ConfirmThroughASymbolicLinkAcceptsEitherSlug) {
  const fs::path target = temp_.path() / "real";
  const fs::path link = temp_.path() / "link";
  fs::create_directories(target);
  fs::create_directory_symlink(target, link);
  write(history(claudeProjectSlug(link.string()), uuid(1)), R"({"type":"user"})" "\n");
  write(history(claudeProjectSlug(target.string()), uuid(2)), R"({"type":"user"})" "\n");

  EXPECT_EQ(adapter().confirmCandidate(link.string(), uuid(1), "", {}), uuid(1));
  EXPECT_EQ(adapter().confirmCandidate(link.string(), uuid(2), "", {}), uuid(2));
  EXPECT_EQ(adapter().confirmCandidate(target.string(), uuid(1), "", {}), "");
}

TEST_F(ClaudeAdapterTest, BaselineHoldsEveryHistoryFile) {
  write(history("-a", uuid(1)), "{}\n");
  write(history("-b", uuid(2)), "{}\n");
  write(history("-b", uuid(1)), "{}\n");
  write(history("-b", "side"), "{}\n");
  auto baseline = adapter().captureBaseline("/work/app");
  std::sort(baseline.begin(), baseline.end());
  EXPECT_EQ(baseline, (std::vector<std::string>{uuid(1), uuid(2)}));
  EXPECT_TRUE(adapter().captureBaseline("  ").empty());
  EXPECT_TRUE(ClaudeAdapter(fixedEnvironment("")).captureBaseline("/work/app").empty());
}

TEST_F(ClaudeAdapterTest, CheckedDiscovery) {
  // Nothing there yet is no error.
  auto empty = adapter().discoverIncrementalChecked("", {});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(ClaudeAdapter(fixedEnvironment("")).discoverIncrementalChecked("", {}).value().empty());

  write(history("-p", uuid(1)), R"({"type":"user","cwd":"/w"})" "\n" "garbage\n");
  auto found = adapter().discoverIncrementalChecked("", {});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), 1u);  // a malformed line is never an error
}

TEST_F(ClaudeAdapterTest, CheckedDiscoveryReportsAProjectsPathThatIsNoFolder) {
  write(projects(), "a file");
  auto found = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "discover Claude Code projects: Claude Code project path is not a directory: " + projects().string());
  EXPECT_TRUE(adapter().discover("").empty());
}

TEST_F(ClaudeAdapterTest, CheckedDiscoveryReportsAnUnreadableFolder) {
  write(home() / ".claude", "a file where the folder should be");
  auto found = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "discover Claude Code projects: stat Claude Code project path: stat " +
                                         projects().string() + ": not a directory");
}

TEST_F(ClaudeAdapterTest, CheckedDiscoveryReportsAProjectFolderWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write(history("-p", uuid(1)), "{}\n");
  ::chmod((projects() / "-p").c_str(), 0);
  auto found = adapter().discoverIncrementalChecked("", {});
  ::chmod((projects() / "-p").c_str(), 0700);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().starts_with("read Claude Code project history: open ")) << found.error().message();
}

}  // namespace
}  // namespace orvane::sessionadapter
