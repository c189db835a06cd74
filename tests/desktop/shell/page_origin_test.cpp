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

}  // namespace
}  // namespace orvane::desktop
