#include "desktop/shell/page_origin.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(PageOrigin, WhereTheWindowMayGo) {
  struct Case {
    const char* uri;
    bool appPage;
    bool allowed;
  };
  const Case cases[] = {
      {"orvane://app/index.html", true, true},
      {"orvane://app/sessions?x=1#y", true, true},
      {"orvane://app", true, true},
      {"orvane://application/", false, false},
      {"orvane://other/index.html", false, false},
      {"https://example.com/page", false, true},
      {"HTTPS://Example.com/", false, true},
      {"http://127.0.0.1:8080/app", false, true},
      {"http://localhost/", false, true},
      {"http://[::1]:9/x", false, true},
      {"about:blank", false, true},
      {"http://example.com/", false, false},
      {"http://127.0.0.1.example.com/", false, false},
      {"http://user@127.0.0.1/", false, false},
      {"file:///home/user/dropped.txt", false, false},
      {"data:text/html,hi", false, false},
      {"javascript:alert(1)", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAppPageUri(c.uri), c.appPage) << c.uri;
    EXPECT_EQ(isNavigationAllowed(c.uri), c.allowed) << c.uri;
  }
}

TEST(PageOrigin, PlatformApiUrlSetting) {
  const struct {
    std::optional<std::string_view> setting;
    bool given;
  } cases[] = {
      {"https://api.example.com", true},
      {"HTTPS://api.example.com:8443/v1/", true},
      {"http://127.0.0.1:4010", true},
      {"http://127.10.0.3:1/", true},
      {"http://localhost:9000/base", true},
      {"http://[::1]:9000", true},
      {std::nullopt, false},
      {"", false},
      {"http://example.com", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://user:pw@127.0.0.1/", false},
      {"https://user@api.example.com/", false},
      {"http://127.0.0.1\\@example.com/", false},
      {"https:// api.example.com", false},
      {"https://", false},
      {"http://localhost:80a/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    const auto url = platformApiUrlFrom(c.setting);
    EXPECT_EQ(url.has_value(), c.given) << c.setting.value_or("(unset)");
    if (url) {
      EXPECT_EQ(*url, *c.setting);
    }
  }
}

}  // namespace
}  // namespace orvane::desktop
