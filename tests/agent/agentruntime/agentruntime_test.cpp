#include "agent/agentruntime/agentruntime.h"

#include <gtest/gtest.h>

namespace orvane::agentruntime {
namespace {

VariantRule rule(std::string platform, std::string exact, std::string min, std::string max, std::string variant,
                 std::string agent = "codex", std::string feature = "session-id") {
  return {std::move(agent), std::move(platform), std::move(feature), std::move(exact),
          std::move(min),   std::move(max),      std::move(variant)};
}

TEST(VariantRules, BuiltinTableResolvesEverythingToDefault) {
  EXPECT_TRUE(builtinRules().empty());
  for (const char* agent : {"codex", "claude-code", "", "x"}) {
    for (const char* version : {"", "1.2.3", "junk"}) {
      for (const char* platform : {"", "linux-x64", "windows-x64", "macos-arm64"}) {
        EXPECT_EQ(resolveVariant(agent, version, platform, kFeatureSessionID), "default");
      }
    }
  }
}

TEST(VariantRules, SingleRuleMatching) {
  const struct {
    VariantRule rule;
    const char* version;
    const char* platform;
    const char* want;
  } cases[] = {
      // Platforms: families, darwin as macos, blank given platform.
      {rule("windows", "", "", "", "w"), "", "windows-x64", "w"},
      {rule("windows", "", "", "", "w"), "", "Windows-ARM64", "w"},
      {rule("windows", "", "", "", "w"), "", "win-x64", "default"},
      {rule("WINDOWS ", "", "", "", "w"), "", "windows", "w"},
      {rule("darwin", "", "", "", "m"), "", "macos", "m"},
      {rule("darwin", "", "", "", "m"), "", "darwin", "m"},
      {rule("darwin", "", "", "", "m"), "", "macos-arm64", "m"},
      {rule("darwin", "", "", "", "m"), "", "darwin-arm64", "default"},
      {rule("macos", "", "", "", "m"), "", "Darwin", "m"},
      {rule("linux", "", "", "", "l"), "", "linux-x64", "l"},
      {rule("linux-x64", "", "", "", "l"), "", "linux-arm64", "default"},
      {rule("windows-x64", "", "", "", "w"), "", "  ", "default"},
      {rule("*", "", "", "", "any"), "", "", "any"},
      {rule("", "", "", "", "any"), "", "whatever", "any"},
      // Versions.
      {rule("", "", "1.10", "", "v"), "1.9.5", "", "default"},
      {rule("", "", "1.10", "", "v"), "1.10", "", "v"},
      {rule("", "", "1.10", "", "v"), "v1.10.0-beta", "", "v"},
      {rule("", "2", "", "", "v"), "2.0.0", "", "v"},
      {rule("", "1.2", "", "", "v"), "1.2.0.0", "", "v"},
      {rule("", "1.2", "", "", "v"), "1.2.1", "", "default"},
      {rule("", "", "", "2.0", "v"), "2.0.1", "", "default"},
      {rule("", "", "", "2.0", "v"), " 1.99 ", "", "v"},
      {rule("", "", "1.0", "2.0", "v"), "1.5", "", "v"},
      {rule("", "", "1.0", "", "v"), "", "", "default"},
      {rule("", "", "1.0", "", "v"), "unknown", "", "default"},
      {rule("", "", "1.0", "", "v"), "99999999999999999999.1", "", "default"},
      {rule("", "", "", "", "v"), "unknown", "", "v"},
      // Agent, feature and variant.
      {rule("", "", "", "", "v", " codex "), "", "", "v"},
      {rule("", "", "", "", "v", "Codex"), "", "", "default"},
      {rule("", "", "", "", "v", "codex", "session-ID"), "", "", "default"},
      {rule("", "", "", "", "  "), "", "", "default"},
      {rule("", "", "", "", " padded "), "", "", "padded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveVariantFromRules({c.rule}, "codex", c.version, c.platform, kFeatureSessionID), c.want)
        << "rule platform " << c.rule.platform << " exact " << c.rule.exactVersion << " min " << c.rule.minVersion
        << " max " << c.rule.maxVersion << "; given " << c.version << " on " << c.platform;
  }
}

TEST(VariantRules, MostSpecificRuleWinsAndEarlierBreaksTies) {
  const std::vector<VariantRule> platformVersusExact = {rule("", "3.0", "", "", "exact"),
                                                        rule("windows", "", "", "", "platform")};
  EXPECT_EQ(resolveVariantFromRules(platformVersusExact, "codex", "3.0", "windows-x64", "session-id"), "platform");

  const std::vector<VariantRule> ties = {rule("", "", "1.0", "", "first"), rule("", "", "", "9.0", "second")};
  EXPECT_EQ(resolveVariantFromRules(ties, "codex", "2.0", "", "session-id"), "first");

  const std::vector<VariantRule> ranked = {rule("", "", "", "", "any"), rule("", "", "1.0", "", "min"),
                                           rule("", "", "1.0", "3.0", "range"), rule("", "2.0", "", "", "exact")};
  EXPECT_EQ(resolveVariantFromRules(ranked, "codex", "2.0", "", "session-id"), "exact");
  EXPECT_EQ(resolveVariantFromRules(ranked, "codex", "2.5", "", "session-id"), "range");
  EXPECT_EQ(resolveVariantFromRules(ranked, "codex", "4", "", "session-id"), "min");
  EXPECT_EQ(resolveVariantFromRules(ranked, "codex", "", "", "session-id"), "any");
}

TEST(Adapters, ForVersionTrimsAndPicksTheSessionAdapter) {
  const auto adapter = forVersion("  claude-code ", " 1.0 ", "", "");
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->id(), "claude-code");
  ASSERT_NE(adapter->sessionAdapter(), nullptr);
  EXPECT_TRUE(adapter->sessionAdapter()->resumeSupported());
  EXPECT_EQ(adapter->variant(kFeatureSessionID), "default");

  const auto other = forAgent("no-such-agent");
  EXPECT_EQ(other->id(), "no-such-agent");
  ASSERT_NE(other->sessionAdapter(), nullptr);
  EXPECT_FALSE(other->sessionAdapter()->resumeSupported());
}

}  // namespace
}  // namespace orvane::agentruntime
