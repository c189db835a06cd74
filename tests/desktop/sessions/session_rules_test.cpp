// The rules a session start applies to the page's and the profile's values:
// session names, permission profiles and the native id choice.

#include "desktop/sessions/session_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/sessions/native_session_id.h"

namespace orvane::desktop {
namespace {

TEST(SessionName, TrimmedOrDefaultThenCheckedForControlsAndLength) {
  const std::string long120(120, 'x');
  const struct {
    std::optional<std::string> given;
    std::string expected;  // the name, or the refusal
    bool ok;
  } cases[] = {
      {std::nullopt, "Claude Code 会话", true},
      {"   ", "Claude Code 会话", true},
      {"  我的 会话 ", "我的 会话", true},
      {long120, long120, true},
      {std::string(121, 'x'), "会话名称不能超过 120 个字符", false},
      {std::string(120, 'x') + "é", "会话名称不能超过 120 个字符", false},
      {"a\tb", "会话名称包含无效字符", false},
      {"a\x7f", "会话名称包含无效字符", false},
      {"a\xc2\x85z", "会话名称包含无效字符", false},
      // Control characters are found before the length is counted.
      {std::string(130, 'x') + "\x01y", "会话名称包含无效字符", false},
  };
  for (const auto& c : cases) {
    auto name = validateSessionName(c.given, "claude-code");
    ASSERT_EQ(name.has_value(), c.ok) << c.expected;
    EXPECT_EQ(c.ok ? *name : name.error().message(), c.expected);
  }
}

TEST(PermissionProfile, DefaultAcceptedOthersMustBeListed) {
  const json::Value listed = json::parse(R"({"runtime":{"permissionProfiles":{"full":{},"readonly":true}}})").value();
  const json::Value notObject = json::parse(R"({"runtime":{"permissionProfiles":["full"]}})").value();
  const struct {
    std::optional<std::string> requested;
    json::Value config;
    std::optional<std::string> expected;  // none: refused
  } cases[] = {
      {std::nullopt, json::Value(), "default"},
      {"  ", json::Value(), "default"},
      {" default ", json::Value(), "default"},
      {" full ", listed, "full"},
      {"readonly", listed, "readonly"},
      {"Full", listed, std::nullopt},
      {"full", notObject, std::nullopt},
      {"full", json::Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto profile = settlePermissionProfile(c.requested, c.config);
    if (c.expected) {
      EXPECT_EQ(profile.value_or("<refused>"), *c.expected);
    } else {
      ASSERT_FALSE(profile);
      EXPECT_EQ(profile.error().message(), "该 Agent 不支持所选权限模式");
    }
  }
}

TEST(NativeSessionIdStrategy, NamedAgentsOrUuidStrategyWithPlaceholder) {
  const auto config = [](const char* text) { return json::parse(text).value(); };
  const struct {
    std::string agent;
    json::Value config;
    bool wanted;
  } cases[] = {
      {"claude-code", json::Value(), true},
      {"gemini", json::Value(), true},
      {"grok", json::Value(), true},
      {"Grok", json::Value(), false},
      {"codex", config(R"({"session":{"nativeSessionIdStrategy":"uuid-v4","startArgs":["--id=${ORVANE_NATIVE_SESSION_ID}"]}})"), true},
      {"codex", config(R"({"session":{"nativeSessionIdStrategy":"uuid-v4"},"runtime":{"startArgs":["x","${ORVANE_NATIVE_SESSION_ID}"]}})"), true},
      // runtime.startArgs, when a list, is the one looked at.
      {"codex", config(R"({"session":{"nativeSessionIdStrategy":"uuid-v4","startArgs":["${ORVANE_NATIVE_SESSION_ID}"]},"runtime":{"startArgs":[]}})"), false},
      {"codex", config(R"({"session":{"nativeSessionIdStrategy":"uuid","startArgs":["${ORVANE_NATIVE_SESSION_ID}"]}})"), false},
      {"codex", config(R"({"session":{"nativeSessionIdStrategy":"uuid-v4"}})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(wantsNativeSessionId(c.agent, c.config), c.wanted) << c.agent << c.config.dump();
}

TEST(NativeSessionId, VersionFourLayout) {
  EXPECT_EQ(formatUuidV4(std::string(16, '\xff')), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(formatUuidV4(std::string(16, '\0')), "00000000-0000-4000-8000-000000000000");
  auto made = newNativeSessionId();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 36u);
  EXPECT_NE(*made, newNativeSessionId().value());
}

}  // namespace
}  // namespace orvane::desktop
