#include "agent/apiproxy/request_model.h"

#include <gtest/gtest.h>

namespace orvane::apiproxy {
namespace {

TEST(RequestModelTest, ReadsTheModelMember) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"model":" gpt-4o ","messages":[{"model":"inner"}]})", "gpt-4o"},
      {R"({"MODEL":"upper"})", "upper"},
      {R"({"model":"first","Model":"last"})", "last"},
      {R"({"model":5})", ""},
      {R"({"messages":[]})", ""},
      {R"(["model"])", ""},
      {R"({"model":"x")", ""},
      {R"({"a":"}\"{","model":"esc\u0061ped"})", "escaped"},
      {"", ""},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(requestModel(body), want) << body;
}

TEST(RequestModelTest, PathModelAndItsReplacement) {
  EXPECT_EQ(requestModelFromPath("/v1beta/models/gemini-pro:streamGenerateContent"), "gemini-pro");
  EXPECT_EQ(requestModelFromPath("/v1beta/models/org%2Fm:generateContent"), "org/m");
  EXPECT_EQ(requestModelFromPath("/v1beta/models/bad%zz:generateContent"), "bad%zz");
  EXPECT_EQ(requestModelFromPath("/v1/chat/completions"), "");
  EXPECT_EQ(replaceRequestModelPath("/v1beta/models/a:streamGenerateContent", "vendor/b c"),
            "/v1beta/models/vendor%2Fb%20c:streamGenerateContent");
  EXPECT_EQ(replaceRequestModelPath("/v1beta/models/a", "b"), "/v1beta/models/b");
  EXPECT_EQ(replaceRequestModelPath("/v1/messages", "b"), "/v1/messages");
}

TEST(RequestModelTest, ReplacesTheBodyModel) {
  struct Case {
    std::string body;
    std::string want;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"z":1, "model":"a", "b":{"x": [1, 2]}})", R"({"b":{"x":[1,2]},"model":"new\u003cm\u003e","z":1})", true},
      {R"({"messages":[]})", R"({"messages":[]})", true},
      {"", "", true},
      {R"({"text":"a <b>", "model":"a"})", R"({"model":"new\u003cm\u003e","text":"a \u003cb\u003e"})", true},
      {"[1]", "", false},
      {R"({"model":)", "", false},
  };
  for (const auto& tc : cases) {
    auto got = replaceRequestModel(tc.body, "new<m>");
    ASSERT_EQ(got.has_value(), tc.ok) << tc.body;
    if (tc.ok) {
      EXPECT_EQ(*got, tc.want) << tc.body;
    }
  }
}

TEST(RequestModelTest, ProtocolsAndRetryableStatuses) {
  EXPECT_EQ(requestProtocol("/v1/messages"), "anthropic-messages");
  EXPECT_EQ(requestProtocol("/v1/responses"), "openai-responses");
  EXPECT_EQ(requestProtocol("/v1beta/models/x:streamGenerateContent"), "gemini-generate-content");
  EXPECT_EQ(requestProtocol("/v1/chat/completions"), "openai-chat");
  EXPECT_EQ(requestProtocol("/v1/embeddings"), "");
  for (int status : {401, 403, 408, 409, 425, 429, 500, 503, 599}) EXPECT_TRUE(retryable(status)) << status;
  for (int status : {200, 400, 404, 422, 499}) EXPECT_FALSE(retryable(status)) << status;
}

TEST(RequestModelTest, MatchesProvidersByModelsPatternsAndModel) {
  struct Case {
    std::vector<std::string> models;
    std::vector<std::string> patterns;
    std::string model;
    std::string requested;
    bool want;
  };
  const std::vector<Case> cases = {
      {{" gpt-4o "}, {}, "", "gpt-4o", true},
      {{}, {"gpt-*"}, "", "gpt-4o", true},
      {{}, {"openai/*"}, "", "openai/gpt-4o", true},
      {{}, {"gpt-[45]o"}, "", "gpt-4o", true},
      {{}, {"gpt-[^45]o"}, "", "gpt-4o", false},
      {{}, {"gpt-\\*"}, "", "gpt-*", true},
      {{}, {"gpt-["}, "", "gpt-[", false},
      {{}, {"GPT-*"}, "", "gpt-4o", false},
      {{}, {}, "solo", "solo", true},
      {{"other"}, {}, "solo", "solo", false},
  };
  for (const auto& tc : cases) {
    Provider p;
    p.models = tc.models;
    p.modelPatterns = tc.patterns;
    p.model = tc.model;
    EXPECT_EQ(providerMatchesModel(tc.requested, p), tc.want) << tc.requested;
  }
  Provider none;
  const std::vector<const Provider*> all = {&none};
  EXPECT_EQ(matchingProviders(all, " ").size(), 1u);
  EXPECT_EQ(matchingProviders(all, "x").size(), 0u);
}

}  // namespace
}  // namespace orvane::apiproxy
