// The shared adapter contract: the choice of adapter, identifiers,
// fingerprints, directory comparison and the candidate record.

#include <gtest/gtest.h>

#include <typeinfo>

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/baseline.h"
#include "agent/sessionadapter/claude_adapter.h"
#include "agent/sessionadapter/codex_adapter.h"
#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/gemini_adapter.h"
#include "agent/sessionadapter/grok_adapter.h"
#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/no_resume.h"
#include "common/path_policy.h"
#include "agent/sessionadapter/reuse.h"
#include "common/gofmt.h"
#include "fixture.h"

namespace orvane::sessionadapter {
namespace {

using namespace fixture;

TEST(ForVariantTest, ChoosesByTrimmedExactAgentIdentifier) {
  struct Case {
    const char* agent;
    const char* variant;
    const std::type_info& type;
  };
  const Case cases[] = {
      {" codex ", "", typeid(CodexAdapter)},
      {"Codex", "default", typeid(NoResume)},
      {"codex", "beta", typeid(CodexAdapter)},  // no factory is registered
      {"claude-code", " default ", typeid(ClaudeAdapter)},
      {"gemini", "", typeid(GeminiAdapter)},
      {"\tgrok\n", "x", typeid(GrokAdapter)},
      {"aider", "", typeid(NoResume)},
      {"", "", typeid(NoResume)},
  };
  for (const auto& c : cases) {
    const auto adapter = forVariant(c.agent, c.variant, "{}");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(typeid(*adapter), c.type) << "agent " << quote(c.agent) << " variant " << quote(c.variant);
  }
}

TEST(ForVariantTest, AgentAdaptersOfferBothIncrementalFormsAndNoResumeNeither) {
  for (const char* agent : {"claude-code", "codex", "gemini", "grok"}) {
    const auto adapter = forVariant(agent, "", "");
    EXPECT_NE(dynamic_cast<const IncrementalDiscoverer*>(adapter.get()), nullptr) << agent;
    EXPECT_NE(dynamic_cast<const CheckedIncrementalDiscoverer*>(adapter.get()), nullptr) << agent;
    EXPECT_TRUE(adapter->resumeSupported()) << agent;
    EXPECT_FALSE(adapter->trustCapturedId()) << agent;
  }
  const auto none = forVariant("other", "", "");
  EXPECT_EQ(dynamic_cast<const IncrementalDiscoverer*>(none.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const CheckedIncrementalDiscoverer*>(none.get()), nullptr);
}

TEST(NoResumeTest, AnswersNothing) {
  const NoResume adapter;
  const std::string id = uuid(1);
  EXPECT_TRUE(adapter.captureBaseline("/work").empty());
  EXPECT_EQ(adapter.captureNativeId("session " + id), "");
  EXPECT_EQ(adapter.confirmCandidate("/work", id, "", {}), "");
  EXPECT_TRUE(adapter.discover("").empty());
  EXPECT_FALSE(adapter.resumeSupported());
  EXPECT_FALSE(adapter.trustCapturedId());
}

TEST(DefaultResumableTest, OnlyGrokInAnyLetterCase) {
  const std::pair<const char*, bool> cases[] = {
      {"grok", true}, {" GROK ", true}, {"Grok\t", true}, {"grok-cli", false}, {"grokx", false},
      {"", false},    {"gemini", false},
  };
  for (const auto& [agent, want] : cases) EXPECT_EQ(defaultResumable(agent), want) << quote(agent);
}

TEST(IdentifierTest, PatternIsAWholeWordUuidInEitherCase) {
  const std::string id = uuid(0xabc);
  const std::pair<std::string, bool> cases[] = {
      {id, true},
      {"agent-" + id, true},  // after a word and a hyphen
      {"ABCDEF01-2345-6789-ABCD-EF0123456789", true},
      {id + "0", false},  // thirteen digits in the last group
      {"x" + id, false},
      {"00000000-0000-0000-0000-00000000000", false},
      {"rollout-2025-03-07T10-00-00-" + id + ".jsonl", true},
      {"\xff" + id + "\xfe", true},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hasIdentifier(text), want) << quote(text);
}

TEST(IdentifierTest, FirstIdentifierIsTheLeftmostAsWritten) {
  EXPECT_EQ(firstIdentifier("resume with ABCDEF01-2345-6789-ABCD-EF0123456789 or " + uuid(2)),
            "ABCDEF01-2345-6789-ABCD-EF0123456789");
  EXPECT_EQ(firstIdentifier("no identifier here"), "");
}

TEST(StringSetTest, TrimsAndDropsEmptyEntries) {
  const auto set = stringSet({" a ", "", "  ", "b"});
  EXPECT_EQ(set, (IdentifierSet{"a", "b"}));
}

class FingerprintTest : public HomeTest {};

TEST_F(FingerprintTest, MetadataOfTheFileAndItsWalCompanion) {
  const auto file = temp_.path() / "db.sqlite";
  EXPECT_EQ(sourceFingerprint(file), "missing");
  write(file, "12345");
  setModified(file, 1'700'000'000, 250);
  EXPECT_EQ(sourceFingerprint(file), "metadata-v3:1700000000000000250:5");

  write(temp_.path() / "db.sqlite-wal", "ab");
  setModified(temp_.path() / "db.sqlite-wal", 1'700'000'001);
  EXPECT_EQ(sourceFingerprint(file), "metadata-v3:1700000000000000250:5;wal:1700000001000000000:2");

  // A change of the companion alone changes the fingerprint.
  write(temp_.path() / "db.sqlite-wal", "abc");
  setModified(temp_.path() / "db.sqlite-wal", 1'700'000'001);
  EXPECT_EQ(sourceFingerprint(file), "metadata-v3:1700000000000000250:5;wal:1700000001000000000:3");
}

TEST(SourceGroupsTest, ReusesTheFirstCandidateWithAnEqualNonEmptyFingerprint) {
  const auto make = [](std::string id, std::string path, std::string fingerprint) {
    NativeSessionCandidate candidate;
    candidate.id = std::move(id);
    candidate.sourcePath = std::move(path);
    candidate.sourceFingerprint = std::move(fingerprint);
    return candidate;
  };
  const std::vector<NativeSessionCandidate> previous = {
      make("a", "/f", ""), make("b", "/f", "fp2"), make("c", "/f", "fp1"), make("d", "/f", "fp1"), make("e", "", "fp1"),
  };
  const SourceGroups groups(previous);
  ASSERT_NE(groups.reusable("/f", "fp1"), nullptr);
  EXPECT_EQ(groups.reusable("/f", "fp1")->id, "c");
  EXPECT_EQ(groups.reusable("/f", ""), nullptr);
  EXPECT_EQ(groups.reusable("/g", "fp1"), nullptr);
  EXPECT_EQ(groups.of("").size(), 0u);
}

TEST(PathPolicyTest, CleanFollowsEachPlatformsRules) {
  const auto posix = PathPolicy::posix();
  const auto windows = PathPolicy::windows();
  const std::pair<const char*, const char*> posixCases[] = {
      {"", "."},        {"/", "/"},         {"/a/b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"a//b", "a/b"},  {"../../x", "../../x"}, {"/../x", "/x"},  {"a\\b", "a\\b"},
  };
  for (const auto& [in, want] : posixCases) EXPECT_EQ(posix.clean(in), want) << in;
  const std::pair<const char*, const char*> windowsCases[] = {
      {"C:/Users/me/proj/", "C:\\Users\\me\\proj"},
      {"c:\\a\\..\\b", "c:\\b"},
      {"C:", "C:."},
      {"\\\\host\\share\\x\\", "\\\\host\\share\\x"},
      {"/a/b", "\\a\\b"},
  };
  for (const auto& [in, want] : windowsCases) EXPECT_EQ(windows.clean(in), want) << in;
  EXPECT_EQ(posix.base("/work/app/"), "app");
  EXPECT_EQ(posix.base("/"), "/");
  EXPECT_EQ(windows.base("C:\\work\\app"), "app");
}

TEST(PathPolicyTest, SameDirectory) {
  struct Case {
    PathPolicy paths;
    const char* recorded;
    const char* wanted;
    bool want;
  };
  const Case cases[] = {
      {PathPolicy::posix(), "/work/app", "  ", true},
      {PathPolicy::posix(), "", "", true},
      {PathPolicy::posix(), "/work/app/", "/work/app", true},
      {PathPolicy::posix(), "/work/x/../app", " /work/app ", true},
      {PathPolicy::posix(), "/Work/App", "/work/app", false},  // POSIX paths keep their letter case
      {PathPolicy::posix(), " /work/app", "/work/app", false},  // the recorded path is not trimmed
      {PathPolicy::posix(), "", "/work/app", false},
      {PathPolicy::windows(), "C:\\Work\\App\\", "c:/work/app", true},
      {PathPolicy::windows(), "C:\\Work\\Äpp", "c:\\work\\äpp", true},
      {PathPolicy::windows(), "C:\\work\\app", "D:\\work\\app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameDirectory(c.paths, c.recorded, c.wanted), c.want)
        << (c.paths.windowsRules() ? "windows " : "posix ") << quote(c.recorded) << " " << quote(c.wanted);
  }
}

TEST(CandidateTest, JsonKeysAndOmissions) {
  NativeSessionCandidate candidate;
  candidate.id = uuid(1);
  candidate.modifiedAt = unixTime(1'700'000'000) + std::chrono::milliseconds(5);
  candidate.sourcePath = "/x";
  candidate.sourceFingerprint = "fp";
  EXPECT_EQ(json::marshal(toJson(candidate)),
            R"({"nativeSessionId":")" + uuid(1) + R"(","modifiedAt":"2023-11-14T22:13:20.005Z","resumable":false})");
  candidate.name = "n";
  candidate.workingDirectory = "/w";
  candidate.source = "Grok";
  candidate.resumable = true;
  candidate.resumabilityKnown = true;
  EXPECT_EQ(json::marshal(toJson(candidate)),
            R"({"nativeSessionId":")" + uuid(1) +
                R"(","name":"n","workingDirectory":"/w","modifiedAt":"2023-11-14T22:13:20.005Z","source":"Grok","resumable":true,"resumabilityKnown":true})");
}

TEST(ProviderHomeTest, UnknownOrBlankHomeGivesNothing) {
  EXPECT_TRUE(providerHome(fixedEnvironment(""), ".claude").empty());
  EXPECT_TRUE(providerHome(fixedEnvironment("  "), ".claude").empty());
  EXPECT_TRUE(providerHome(Environment{}, ".claude").empty());
  EXPECT_EQ(providerHome(fixedEnvironment("/home/me"), ".grok"), std::filesystem::path("/home/me/.grok"));
}

}  // namespace
}  // namespace orvane::sessionadapter
