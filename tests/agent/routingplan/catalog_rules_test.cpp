// The checks an API subscription catalog passes before it is applied, and
// the current names of the platform's older category names.

#include "agent/routingplan/catalog_rules.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::routingplan {
namespace {

json::Value validCatalog() {
  return json::parse(R"({
    "platformId": "p1", "url": "https://api.example.test/v1",
    "groups": [{"id": "g1", "name": "One", "groupType": "claude", "key": ""},
               {"id": "g2", "name": "Two", "groupType": "openai", "key": "sk-2"}],
    "models": [{"id": "sonnet", "modelType": "claude", "groupIds": ["g1"]},
               {"id": "gpt-5", "modelType": "openai", "groupIds": ["g2"]}],
    "modelTypes": [
      {"key": "claude", "displayName": "Claude", "enabled": true,
       "models": [{"id": "sonnet", "enabled": true}, {"id": "old", "enabled": false}]},
      {"key": "openai", "displayName": "OpenAI", "enabled": true, "models": [{"id": "gpt-5", "enabled": true}]},
      {"key": "off", "displayName": "Off", "enabled": false, "models": [{"id": "x", "enabled": true}]}
    ]})")
      .value();
}

Status check(const json::Value& value) {
  auto catalog = decodeRoutingCatalog(value);
  if (!catalog) return fail(catalog.error());
  return validateRoutingCatalog(value, *catalog);
}

TEST(CatalogRules, ValidCatalogsPass) {
  EXPECT_TRUE(check(validCatalog()));
  const auto empty = json::parse(R"({"platformId":"p","url":"http://h","groups":[],"models":[],"modelTypes":[]})");
  EXPECT_TRUE(check(*empty));
}

TEST(CatalogRules, EachRuleRefusesTheWholeCatalog) {
  const struct {
    const char* name;
    std::function<void(json::Value&)> change;
    std::string error;
  } cases[] = {
      {"no platform", [](json::Value& c) { c["platformId"] = ""; }, "catalog response is incomplete; cache retained"},
      {"no url", [](json::Value& c) { c.erase("url"); }, "catalog response is incomplete; cache retained"},
      {"models missing", [](json::Value& c) { c.erase("models"); }, "catalog response is incomplete; cache retained"},
      {"groups null", [](json::Value& c) { c["groups"] = nullptr; }, "catalog response is incomplete; cache retained"},
      {"categories missing", [](json::Value& c) { c.erase("modelTypes"); },
       "catalog response is incomplete; cache retained"},
      {"ftp url", [](json::Value& c) { c["url"] = "ftp://api.example.test"; }, "invalid catalog platform URL"},
      {"url with user", [](json::Value& c) { c["url"] = "https://me@api.example.test"; },
       "invalid catalog platform URL"},
      {"url without host", [](json::Value& c) { c["url"] = "https:///v1"; }, "invalid catalog platform URL"},
      {"same category twice", [](json::Value& c) { c["modelTypes"].push_back(c["modelTypes"][0]); },
       "duplicate model category"},
      {"invalid category", [](json::Value& c) { c["modelTypes"][2]["displayName"] = ""; },
       "a stable lowercase category key and display name are required"},
      {"group without id", [](json::Value& c) { c["groups"][0]["id"] = ""; }, "invalid catalog group"},
      {"same group twice", [](json::Value& c) { c["groups"][1]["id"] = "g1"; }, "invalid catalog group"},
      {"group of a disabled category", [](json::Value& c) { c["groups"][1]["groupType"] = "off"; },
       "catalog group has an unavailable category"},
      {"group of an unknown category", [](json::Value& c) { c["groups"][1]["groupType"] = "nope"; },
       "catalog group has an unavailable category"},
      {"model twice", [](json::Value& c) { c["models"].push_back(c["models"][0]); },
       "catalog contains an invalid effective model"},
      {"disabled model", [](json::Value& c) { c["models"][0]["id"] = "old"; },
       "catalog contains an invalid effective model"},
      {"model the category does not list", [](json::Value& c) { c["models"][0]["id"] = "opus"; },
       "catalog contains an invalid effective model"},
      {"model of an unknown category", [](json::Value& c) { c["models"][0]["modelType"] = "nope"; },
       "catalog contains an invalid effective model"},
      {"model without groups", [](json::Value& c) { c["models"][0]["groupIds"] = json::Value::array(); },
       "catalog contains an invalid effective model"},
      {"unknown group", [](json::Value& c) { c["models"][0]["groupIds"].push_back("g9"); },
       "catalog model has an invalid group relation"},
      {"group of another category", [](json::Value& c) { c["models"][0]["groupIds"] = {"g2"}; },
       "catalog model has an invalid group relation"},
      {"group no model lists", [](json::Value& c) { c["models"].erase(1); },
       "catalog contains an empty effective group"},
  };
  for (const auto& tc : cases) {
    json::Value catalog = validCatalog();
    tc.change(catalog);
    const Status checked = check(catalog);
    ASSERT_FALSE(checked) << tc.name;
    EXPECT_EQ(checked.error().message(), tc.error) << tc.name;
  }
}

TEST(CatalogRules, OlderCategoryNamesBecomeCurrentOnes) {
  auto catalog = decodeRoutingCatalog(json::parse(R"({
    "platformId": "p1", "url": "https://h",
    "groups": [{"id": "a", "groupType": "glm"}, {"id": "b", "groupType": "gpt"}, {"id": "c", "groupType": "Claude"}],
    "models": [{"id": "m", "modelType": "claude", "groupIds": ["c"]}],
    "modelTypes": [{"key": "gpt", "displayName": "GPT"}, {"key": "glm", "displayName": "GLM"},
                   {"key": "zhipu", "displayName": "Zhipu"}]})")
                                          .value());
  ASSERT_TRUE(catalog);
  canonicalizeRoutingCatalog(*catalog);
  EXPECT_EQ(catalog->groups[0].groupType, "zhipu");
  EXPECT_EQ(catalog->groups[1].groupType, "openai");
  EXPECT_EQ(catalog->groups[2].groupType, "Claude");  // names match exactly
  EXPECT_EQ(catalog->models[0].modelType, "anthropic");
  EXPECT_EQ(catalog->modelTypes[0].key, "openai");
  EXPECT_EQ(catalog->modelTypes[0].displayName, "OpenAI");
  EXPECT_EQ(catalog->modelTypes[1].key, "zhipu");
  EXPECT_EQ(catalog->modelTypes[1].displayName, "GLM");
}

}  // namespace
}  // namespace orvane::routingplan
