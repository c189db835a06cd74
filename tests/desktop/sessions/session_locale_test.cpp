// The session's LANG: a UTF-8 locale the machine has, never a missing one.

#include "desktop/sessions/session_locale.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane::desktop {
namespace {

TEST(SessionLocale, PreferredThenTheUsersOwnThenCUtf8) {
  struct Case {
    std::string name;
    std::set<std::string, std::less<>> installed;
    std::optional<std::string> userLang;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"preferred installed", {"en_US.UTF-8", "C.UTF-8"}, "de_DE.UTF-8", "en_US.UTF-8"},
      {"the user's own", {"de_DE.UTF-8", "C.UTF-8"}, "de_DE.UTF-8", "de_DE.UTF-8"},
      {"the user's own, trimmed", {"zh_CN.utf8", "C.UTF-8"}, " zh_CN.utf8 ", "zh_CN.utf8"},
      {"the user's is not installed", {"C.UTF-8"}, "de_DE.UTF-8", "C.UTF-8"},
      {"the user's is not UTF-8", {"C.UTF-8"}, "de_DE.ISO-8859-1", "C.UTF-8"},
      {"only C.UTF-8, no LANG", {"C.UTF-8"}, std::nullopt, "C.UTF-8"},
      {"blank LANG", {"C.UTF-8"}, "  ", "C.UTF-8"},
      {"nothing at all", {}, std::nullopt, "C.UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed = [&](std::string_view name) { return c.installed.contains(name); };
    EXPECT_EQ(sessionLocale(installed, c.userLang), c.expected);
  }
}

}  // namespace
}  // namespace orvane::desktop
