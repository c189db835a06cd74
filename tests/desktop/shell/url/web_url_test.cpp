// Web URLs read as browsers read them: every case of web_url_cases.json
// (Node's URL made the expected text; tests/support/web_url_cases.mjs
// regenerates it) must give the same serialisation, or fail alike.

#include "desktop/shell/url/web_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace orvane::desktop {
namespace {

nlohmann::json cases() {
  std::ifstream in(WEB_URL_CASES);
  return nlohmann::json::parse(in);
}

TEST(WebUrl, SerialisesAsBrowsersDo) {
  const auto all = cases();
  ASSERT_GT(all.size(), 50u);
  for (const auto& row : all) {
    const std::string input = row.at("input");
    const auto url = parseWebUrl(input);
    if (row.at("href").is_null()) {
      EXPECT_FALSE(url) << "\"" << input << "\" parsed as " << url->href();
    } else {
      ASSERT_TRUE(url) << "\"" << input << "\" did not parse";
      EXPECT_EQ(url->href(), row.at("href").get<std::string>()) << "\"" << input << "\"";
    }
  }
}

TEST(WebUrl, ExposesTheComponentsTheChecksRead) {
  const auto url = parseWebUrl("HTTPS://us%65r:pa ss@Example.COM:8443/a/../b.MSI?x=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/b.MSI");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "f");

  const auto mail = parseWebUrl("mailto:a@b");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->host);
  EXPECT_TRUE(mail->opaquePath);
  EXPECT_EQ(mail->pathname(), "a@b");
  const auto empty = parseWebUrl("https://h/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
}

}  // namespace
}  // namespace orvane::desktop
