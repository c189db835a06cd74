// The model list of an own API against fake own APIs on loopback: where it
// is fetched, which entries count, paging in both styles, and its failures.

#include "agent/taskdaemon/apirouter/model_listing.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_provider.h"

namespace orvane::taskdaemon {
namespace {

using orvane::testing::FakeAnswer;
using orvane::testing::FakeProvider;
using orvane::testing::jsonAnswer;
using orvane::testing::RecordedRequest;

routingplan::Candidate own(std::string protocol, std::string baseUrl) {
  routingplan::Candidate c;
  c.protocol = std::move(protocol);
  c.baseUrl = std::move(baseUrl);
  c.apiKey = "sk-own";
  return c;
}

TEST(ModelListURL, VersionedAndBarePaths) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"openai-chat", "https://api.test/v1/", "https://api.test/v1/models"},
      {"openai-chat", "https://api.test", "https://api.test/v1/models"},
      {"openai-chat", "https://api.test/api/v1", "https://api.test/api/v1/models"},
      {"openai-chat", "https://api.test/api", "https://api.test/api/v1/models"},
      {"anthropic-messages", "https://api.test/v1beta", "https://api.test/v1beta/models"},
      {"gemini-generate-content", "https://api.test/v1beta", "https://api.test/v1beta/models"},
      {"gemini-generate-content", "https://api.test", "https://api.test/v1beta/models"},
      {"gemini-generate-content", "https://api.test/v1", "https://api.test/v1/models"},
  };
  for (const auto& [protocol, base, want] : cases) {
    EXPECT_EQ(modelListURL(own(protocol, base)), want) << protocol << " " << base;
  }
}

TEST(ListOwnAPIModels, EntriesPagingAndCredentials) {
  struct Case {
    std::string name, protocol, authMode;
    std::vector<std::string> pages;  // answered in order
    std::vector<std::string> models;
    std::vector<std::string> targets;  // request targets, in order
  };
  const std::vector<Case> cases = {
      {"gemini filters on generateContent",
       "gemini-generate-content",
       "",
       {R"({"models":[{"name":"models/gemini-x","supportedGenerationMethods":["countTokens","generateContent"]},
                      {"name":"models/embed-y","supportedGenerationMethods":["embedContent"]},
                      {"name":"plain-z"}]})"},
       {"gemini-x", "plain-z"},
       {"/v1beta/models"}},
      {"anthropic pages with after_id",
       "anthropic-messages",
       "",
       {R"({"data":[{"id":"a"}],"has_more":true,"last_id":"a"})", R"({"data":[{"id":"b"}],"has_more":false,"last_id":"b"})"},
       {"a", "b"},
       {"/v1/models", "/v1/models?after_id=a"}},
      {"gemini pages with pageToken",
       "gemini-generate-content",
       "",
       {R"({"models":[{"name":"models/g1"}],"nextPageToken":"p 2"})", R"({"models":[{"name":"models/g2"}]})"},
       {"g1", "g2"},
       {"/v1beta/models", "/v1beta/models?pageToken=p+2"}},
      {"duplicates keep their first place",
       "openai-chat",
       "bearer",
       {R"({"data":[{"id":"x"},{"id":"y"}],"models":[{"name":"models/x"},{"name":"z"}]})"},
       {"x", "y", "z"},
       {"/v1/models"}},
  };
  for (const auto& tc : cases) {
    FakeProvider api;
    std::vector<FakeAnswer> answers;
    for (const auto& page : tc.pages) answers.push_back(jsonAnswer(200, page));
    api.script(answers);
    net::HttpClient client;
    auto candidate = own(tc.protocol, api.baseURL());
    candidate.authMode = tc.authMode;
    auto models = listOwnAPIModels(client, candidate);
    ASSERT_TRUE(models) << tc.name << ": " << models.error().message();
    EXPECT_EQ(*models, tc.models) << tc.name;
    std::vector<std::string> targets;
    for (const RecordedRequest& request : api.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, tc.targets) << tc.name;
    const RecordedRequest first = api.requests().front();
    if (tc.protocol == "anthropic-messages") {
      EXPECT_EQ(first.header("x-api-key"), "sk-own");
      EXPECT_EQ(first.header("anthropic-version"), "2023-06-01");
    } else if (tc.protocol == "gemini-generate-content") {
      EXPECT_EQ(first.header("x-goog-api-key"), "sk-own");
    } else {
      EXPECT_EQ(first.header("Authorization"), "Bearer sk-own") << tc.name;
    }
  }
}

TEST(ListOwnAPIModels, Failures) {
  struct Case {
    std::string name;
    FakeAnswer answer;  // for every request
    std::string error;
  };
  const std::vector<Case> cases = {
      {"repeated page token", jsonAnswer(200, R"({"data":[{"id":"a"}],"has_more":true,"last_id":"a"})"),
       "API 异常：分页循环"},
      {"redirect is not followed", FakeAnswer{.status = 301, .headers = {{"Location", "/v2/models"}}, .body = ""},
       "API 异常：模型目录返回 301"},
      {"unauthorized", jsonAnswer(401, R"({"error":"no"})"), "API 异常：模型目录返回 401"},
      {"not an object", jsonAnswer(200, R"(["a"])"), "API 异常：模型目录格式无效"},
      {"data of another type", jsonAnswer(200, R"({"data":{"id":"a"}})"), "API 异常：模型目录格式无效"},
  };
  for (const auto& tc : cases) {
    FakeProvider api;
    api.setDefault(tc.answer);
    net::HttpClient client;
    auto models = listOwnAPIModels(client, own("anthropic-messages", api.baseURL()));
    ASSERT_FALSE(models) << tc.name;
    EXPECT_EQ(models.error().message(), tc.error) << tc.name;
  }

  // Every page names a new token: the twentieth is the last one fetched.
  FakeProvider endless;
  auto served = std::make_shared<std::atomic<int>>(0);
  endless.setHandler([served](const RecordedRequest&) {
    return jsonAnswer(200, R"({"models":[{"name":"g"}],"nextPageToken":"t)" + std::to_string(++*served) + R"("})");
  });
  net::HttpClient client;
  auto paged = listOwnAPIModels(client, own("gemini-generate-content", endless.baseURL()));
  ASSERT_FALSE(paged);
  EXPECT_EQ(paged.error().message(), "模型目录分页超过限制");
  EXPECT_EQ(endless.requestCount(), 20u);
  EXPECT_EQ(listOwnAPIModels(client, own("openai-chat", "http://127.0.0.1:" + std::to_string(orvane::testing::closedPort())))
                .error()
                .message(),
            "API 异常：无法连接模型目录");
}

}  // namespace
}  // namespace orvane::taskdaemon
