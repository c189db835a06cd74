#include "agent/modelcatalog/modelcatalog.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::modelcatalog {
namespace {

Type validType() {
  Type t;
  t.key = "claude";
  t.displayName = "Claude";
  t.enabled = true;
  t.models = {{"claude-sonnet", "Sonnet", true, 0, {}}, {"claude-old", "Old", false, 0, {}}};
  t.mappings = {{"", "", "m1", "sonnet*", "claude-sonnet", "visible", 0, true}};
  return t;
}

TEST(ValidateTest, RefusesWhatTheTableSays) {
  struct Case {
    std::string name;
    std::function<void(Type&)> change;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"Valid", [](Type&) {}, ""},
      {"UpperCaseKey", [](Type& t) { t.key = "Claude"; }, "a stable lowercase category key and display name are required"},
      {"DigitFirst", [](Type& t) { t.key = "9x"; }, "a stable lowercase category key and display name are required"},
      {"Key64", [](Type& t) { t.key = "a" + std::string(63, 'b'); }, ""},
      {"Key65", [](Type& t) { t.key = "a" + std::string(64, 'b'); }, "a stable lowercase category key and display name are required"},
      {"NoDisplayName", [](Type& t) { t.displayName = "  "; }, "a stable lowercase category key and display name are required"},
      {"LongDescription", [](Type& t) { t.description = std::string(6001, 'x'); }, "category content exceeds the supported size"},
      {"StarModel", [](Type& t) { t.models[0].id = "claude-*"; }, "models must be exact nonempty IDs up to 256 bytes"},
      {"DuplicateModel", [](Type& t) { t.models[1].id = " claude-sonnet "; }, "duplicate model \"claude-sonnet\""},
      {"EmptyMappingID", [](Type& t) { t.mappings[0].id = " "; }, "mapping IDs must be nonempty and unique"},
      {"LongSource", [](Type& t) { t.mappings[0].source = std::string(257, 's'); }, "mapping source must contain 1 to 256 bytes"},
      {"CapitalHidden", [](Type& t) { t.mappings[0].visibility = "Hidden"; }, "mapping visibility must be hidden or visible"},
      {"UnknownTarget", [](Type& t) { t.mappings[0].target = "gpt"; }, "mapping target \"gpt\" is not in this category"},
      {"DisabledTarget", [](Type& t) { t.mappings[0].target = "claude-old"; }, "enabled mapping target \"claude-old\" is disabled"},
      {"TwoEnabledSameSource",
       [](Type& t) { t.mappings.push_back({"", "", "m2", "sonnet*", "claude-sonnet", "hidden", 0, true}); },
       "duplicate enabled mapping source \"sonnet*\""},
      {"TwoDisabledSameSource",
       [](Type& t) {
         t.mappings[0].enabled = false;
         t.mappings.push_back({"", "", "m2", "sonnet*", "claude-old", "hidden", 0, false});
       },
       ""},
  };
  for (const auto& tc : cases) {
    Type t = validType();
    tc.change(t);
    const auto status = t.validate();
    if (tc.error.empty()) {
      EXPECT_TRUE(status.has_value()) << tc.name << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status.has_value()) << tc.name;
      EXPECT_EQ(status.error().message(), tc.error) << tc.name;
    }
  }
}

TEST(ValidateTest, StoresTrimmedValuesAndDefaultsDisplayNames) {
  Type t = validType();
  t.key = "  claude ";
  t.models[0].displayName = "";
  t.models[0].id = " claude-sonnet ";
  ASSERT_TRUE(t.validate().has_value());
  EXPECT_EQ(t.key, "claude");
  EXPECT_EQ(t.models[0].id, "claude-sonnet");
  EXPECT_EQ(t.models[0].displayName, "claude-sonnet");
}

TEST(MatchTest, GlobAndLegacyPatterns) {
  struct Case {
    std::function<bool(std::string_view, std::string_view)> match;
    std::string pattern;
    std::string name;
    bool want;
  };
  const std::vector<Case> cases = {
      {globMatch, "claude-?-sonnet*", "claude-4-sonnet-latest", true},
      {globMatch, "claude-?-sonnet*", "claude-4-sonnet", true},
      {globMatch, "claude-?-sonnet*", "claude-45-sonnet", false},
      {globMatch, "gpt-?", "gpt-é", true},
      {globMatch, "*", "", true},
      {legacyStarMatch, "gpt-*-mini", "gpt-4o-mini", true},
      {legacyStarMatch, "gpt-*-mini", "gpt-4o-mini-2", false},
      {legacyStarMatch, "gpt-4?", "gpt-4?", true},
      {legacyStarMatch, "gpt-4?", "gpt-45", false},
      {legacyStarMatch, "a*b*c", "axxbyyc", true},
      {legacyStarMatch, "a*b*c", "acb", false},
      {exactMatch, "x", "X", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.match(tc.pattern, tc.name), tc.want) << tc.pattern << " " << tc.name;
}

TEST(ResolveTest, ChoosesTheBestMapping) {
  Type t;
  t.key = "cat";
  t.displayName = "Cat";
  t.enabled = true;
  t.models = {{"a", "", true, 0, {}}, {"b", "", true, 0, {}}, {"off", "", false, 0, {}}};
  struct Case {
    std::string name;
    std::vector<Mapping> mappings;
    std::string requested;
    std::string wantModel;
    std::string wantMapping;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"NoMappingEnabledModel", {}, "a", "a", "", ""},
      {"NoMappingUnknownModel", {}, "zzz", "", "", "model \"zzz\" is not enabled in category \"cat\""},
      {"TypedLowerPriorityWins",
       {{"k", "exact", "p5", "x", "a", "", 5, true}, {"k", "exact", "p1", "x2", "b", "", 1, true},
        {"k", "glob", "p1glob", "x*", "b", "", 1, true}},
       "x2", "b", "p1", ""},
      {"TypedExactBeforeGlob",
       {{"k", "glob", "g", "x*", "a", "", 1, true}, {"k", "exact", "e", "x1", "b", "", 1, true}}, "x1", "b", "e", ""},
      {"LegacyHigherPriorityWins",
       {{"", "", "p1", "x", "a", "", 1, true}, {"", "exact", "p5", "x", "b", "", 5, true}}, "x", "b", "p5", ""},
      {"LegacyStarFreeFirst",
       {{"", "", "star", "x*", "a", "", 9, true}, {"", "", "plain", "x1", "b", "", 1, true}}, "x1", "b", "plain", ""},
      {"DisabledMappingIgnored", {{"", "", "m", "x", "a", "", 0, false}}, "x", "", "", "model \"x\" is not enabled in category \"cat\""},
      {"TargetDisabledNamesTarget", {{"", "", "m", "x", "off", "", 0, true}}, "x", "", "m",
       "model \"off\" is not enabled in category \"cat\""},
  };
  for (const auto& tc : cases) {
    Type category = t;
    category.mappings = tc.mappings;
    std::string mappingID;
    const auto got = category.resolve(tc.requested, &mappingID);
    EXPECT_EQ(mappingID, tc.wantMapping) << tc.name;
    if (tc.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << tc.name << ": " << got.error().message();
      EXPECT_EQ(got->model, tc.wantModel) << tc.name;
      EXPECT_EQ(got->mappingID, tc.wantMapping) << tc.name;
    } else {
      ASSERT_FALSE(got.has_value()) << tc.name;
      EXPECT_EQ(got.error().message(), tc.wantError) << tc.name;
    }
  }
  Type disabled = t;
  disabled.enabled = false;
  EXPECT_EQ(disabled.resolve("a").error().message(), "model category \"cat\" is disabled");
  EXPECT_FALSE(disabled.supports("a"));
}

TEST(JsonTest, RoundTripsTheRecordForm) {
  Type t = validType();
  t.protocols = {"anthropic-messages"};
  const std::string text = json::marshal(toJson(t));
  EXPECT_EQ(text,
            R"({"protocols":["anthropic-messages"],"key":"claude","displayName":"Claude","description":"","vendor":"","enabled":true,"sortOrder":0,"models":[{"id":"claude-sonnet","displayName":"Sonnet","enabled":true,"sortOrder":0},{"id":"claude-old","displayName":"Old","enabled":false,"sortOrder":0}],"mappings":[{"id":"m1","source":"sonnet*","target":"claude-sonnet","visibility":"visible","priority":0,"enabled":true}]})");
  auto back = typeFromJson(*json::parse(text));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(json::marshal(toJson(*back)), text);
}

}  // namespace
}  // namespace orvane::modelcatalog
