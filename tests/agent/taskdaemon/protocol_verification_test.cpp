// Own-API protocol verification against fake own APIs on loopback: the
// request each protocol gets, the success forms, the status reasons, and
// the walk over the candidate's models.

#include "agent/taskdaemon/apirouter/protocol_verification.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"

namespace orvane::taskdaemon {
namespace {

using orvane::testing::FakeAnswer;
using orvane::testing::FakeProvider;
using orvane::testing::jsonAnswer;
using orvane::testing::RecordedRequest;

constexpr const char* kChatOK = R"({"object":"chat.completion","choices":[{"message":{"content":"OK"}}]})";

routingplan::Candidate own(std::string protocol, std::string baseUrl, std::vector<std::string> models = {"m"}) {
  routingplan::Candidate c;
  c.id = "custom:1";
  c.source = "custom";
  c.protocol = std::move(protocol);
  c.baseUrl = std::move(baseUrl);
  c.apiKey = "sk-own";
  c.models = std::move(models);
  return c;
}

TEST(RouteProtocolRequest, PathBodyAndCredentialsPerProtocol) {
  struct Case {
    std::string protocol, baseUrl, authMode, model, url, body;
    std::vector<std::pair<std::string, std::string>> headers;  // expected; "" means absent
  };
  const std::vector<Case> cases = {
      {"openai-chat", "https://api.test", "", "m", "https://api.test/v1/chat/completions",
       R"({"max_tokens":16,"messages":[{"content":"Reply OK.","role":"user"}],"model":"m","stream":false})",
       {{"Authorization", "Bearer sk-own"}, {"x-api-key", ""}}},
      {"openai-chat", "https://api.test/v1/", "", "m", "https://api.test/v1/chat/completions", "", {}},
      {"openai-chat", "http://api.test:8080/proxy/v1?tenant=a", "", "m",
       "http://api.test:8080/proxy/v1/chat/completions?tenant=a", "", {}},
      {"openai-responses", "https://api.test/api", "", "m", "https://api.test/api/v1/responses",
       R"({"input":"Reply OK.","max_output_tokens":16,"model":"m","store":false,"stream":false})", {}},
      {"anthropic-messages", "https://api.test", "", "m", "https://api.test/v1/messages",
       R"({"max_tokens":16,"messages":[{"content":"Reply OK.","role":"user"}],"model":"m","stream":false})",
       {{"x-api-key", "sk-own"}, {"anthropic-version", "2023-06-01"}, {"Authorization", ""}}},
      {"anthropic-messages", "https://api.test", "bearer", "m", "https://api.test/v1/messages", "",
       {{"x-api-key", ""}, {"anthropic-version", "2023-06-01"}, {"Authorization", "Bearer sk-own"}}},
      {"gemini-generate-content", "https://api.test/v1beta/", "", "org/gemini x",
       "https://api.test/v1beta/models/org%2Fgemini%20x:generateContent",
       R"({"contents":[{"parts":[{"text":"Reply OK."}]}],"generationConfig":{"maxOutputTokens":16}})",
       {{"x-goog-api-key", "sk-own"}, {"Authorization", ""}}},
      {"gemini-generate-content", "https://api.test", "bearer", "g", "https://api.test/v1beta/models/g:generateContent",
       "", {{"x-goog-api-key", "sk-own"}, {"Authorization", "Bearer sk-own"}}},
  };
  for (const auto& tc : cases) {
    auto candidate = own(tc.protocol, tc.baseUrl);
    candidate.authMode = tc.authMode;
    auto built = routeProtocolRequest(candidate, tc.model);
    ASSERT_TRUE(built) << tc.baseUrl << ": " << built.error().message();
    EXPECT_EQ(built->request.method, "POST");
    EXPECT_EQ(built->request.url, tc.url) << tc.protocol << " " << tc.baseUrl;
    EXPECT_FALSE(built->request.followRedirects);
    EXPECT_EQ(built->request.headers.get("Content-Type"), "application/json");
    if (!tc.body.empty()) {
      EXPECT_EQ(json::marshalSorted(*json::parse(built->body)), tc.body) << tc.protocol;
    }
    for (const auto& [name, value] : tc.headers) {
      EXPECT_EQ(built->request.headers.get(name), value) << tc.protocol << " " << tc.authMode << " " << name;
    }
  }

  EXPECT_EQ(routeProtocolRequest(own("grpc", "https://api.test"), "m").error().message(), "不支持的 API 协议");
  EXPECT_EQ(routeProtocolRequest(own("openai-chat", "not a url"), "m").error().message(), "API 地址无效");
}

TEST(ValidRouteProtocolResponse, SuccessFormsPerProtocol) {
  struct Case {
    const char* protocol;
    const char* body;
    bool valid;
  };
  const Case cases[] = {
      {"openai-chat", kChatOK, true},
      {"openai-chat", R"({"object":"chat.completion","choices":[]})", false},
      {"openai-chat", R"({"object":"chat.completion","choices":[{}],"error":{"message":"x"}})", false},
      {"openai-chat", R"({"object":"chat.completion","choices":[{}],"error":null})", true},
      {"openai-chat", R"({"object":"chat.completion.chunk","choices":[{}]})", false},
      {"something-else", kChatOK, true},
      {"openai-responses", R"({"object":"response","status":"completed","output":[],"error":null})", true},
      {"openai-responses", R"({"object":"response","status":"incomplete","output":[{}]})", true},
      {"openai-responses", R"({"object":"response","status":"failed","output":[]})", false},
      {"openai-responses", R"({"object":"response","status":"completed","output":null})", false},
      {"anthropic-messages", R"({"type":"message","role":"assistant","content":[]})", true},
      {"anthropic-messages", R"({"type":"message","role":"user","content":[]})", false},
      {"anthropic-messages", R"({"type":"message","role":"assistant","content":"OK"})", false},
      {"gemini-generate-content", R"({"candidates":[{}]})", true},
      {"gemini-generate-content", R"({"candidates":[]})", false},
      {"openai-chat", R"([1])", false},
      {"openai-chat", "not json", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(validRouteProtocolResponse(tc.protocol, tc.body), tc.valid) << tc.protocol << " " << tc.body;
  }
}

TEST(RouteProtocolHTTPError, ReasonPerStatus) {
  const std::pair<int, const char*> cases[] = {
      {401, "密钥无效或认证方式不匹配"},
      {403, "上游拒绝访问，请检查权限或上游访问限制"},
      {404, "接口路径不可用或模型不存在，请确认该地址支持此协议"},
      {405, "接口路径不可用或模型不存在，请确认该地址支持此协议"},
      {429, "上游限流或额度不足，请稍后重试"},
      {500, "上游服务异常，尚未确认协议兼容性，请稍后重试"},
      {503, "上游服务异常，尚未确认协议兼容性，请稍后重试"},
      {301, "接口发生重定向，请填写最终 API 地址"},
      {400, "上游未接受最小对话请求，请确认模型和协议支持情况"},
      {422, "上游未接受最小对话请求，请确认模型和协议支持情况"},
      {418, "上游拒绝请求，请检查地址及该 Agent 所需协议"},
      {204, "上游拒绝请求，请检查地址及该 Agent 所需协议"},
  };
  for (const auto& [status, reason] : cases) {
    EXPECT_EQ(routeProtocolHTTPError("anthropic-messages", status).message(),
              "Anthropic Messages 协议验证失败（HTTP " + std::to_string(status) + "）：" + reason);
  }
  EXPECT_EQ(routeProtocolHTTPError("", 401).message().substr(0, 23), "OpenAI Chat Completions");
}

// The model each request of a verification named, in order.
std::vector<std::string> modelsTried(const FakeProvider& api) {
  std::vector<std::string> models;
  for (const RecordedRequest& request : api.requests()) {
    auto body = json::parse(request.body);
    models.push_back(body && body->is_object() ? body->value("model", "") : "");
  }
  return models;
}

TEST(VerifyRouteProtocol, WalksAtMostThreeModels) {
  struct Case {
    std::string name;
    std::vector<std::string> models;
    std::map<std::string, FakeAnswer> answers;  // by model; others answer 404
    std::string result;                          // the model, or the error text
    std::vector<std::string> tried;
  };
  const std::string chat = "OpenAI Chat Completions 协议验证失败";
  const std::vector<Case> cases = {
      {"not found, then valid", {"A", "B", "C", "D"}, {{"B", jsonAnswer(200, kChatOK)}}, "B", {"A", "B"}},
      {"401 ends the walk", {"A", "B"}, {{"A", jsonAnswer(401, "{}")}, {"B", jsonAnswer(200, kChatOK)}},
       chat + "（HTTP 401）：密钥无效或认证方式不匹配", {"A"}},
      {"422 three times; D untried",
       {"A", "B", "C", "D"},
       {{"A", jsonAnswer(422, "{}")}, {"B", jsonAnswer(422, "{}")}, {"C", jsonAnswer(422, "{}")},
        {"D", jsonAnswer(200, kChatOK)}},
       chat + "（HTTP 422）：上游未接受最小对话请求，请确认模型和协议支持情况", {"A", "B", "C"}},
      {"redirect is the answer", {"A"},
       {{"A", FakeAnswer{.status = 301, .headers = {{"Location", "/elsewhere"}}, .body = ""}}},
       chat + "（HTTP 301）：接口发生重定向，请填写最终 API 地址", {"A"}},
      {"success with the wrong form", {"A"}, {{"A", jsonAnswer(200, R"({"object":"chat.completion","choices":[]})")}},
       chat + "：接口返回成功状态，但响应格式不符合该协议", {"A"}},
      {"no models", {}, {}, "协议验证失败：模型目录为空", {}},
  };
  for (const auto& tc : cases) {
    FakeProvider api;
    api.setHandler([&](const RecordedRequest& request) {
      auto body = json::parse(request.body);
      const auto it = tc.answers.find(body ? body->value("model", "") : "");
      return it != tc.answers.end() ? it->second : jsonAnswer(404, "{}");
    });
    net::HttpClient client;
    auto result = verifyRouteProtocol(client, own("openai-chat", api.baseURL(), tc.models));
    EXPECT_EQ(result ? *result : result.error().message(), tc.result) << tc.name;
    EXPECT_EQ(modelsTried(api), tc.tried) << tc.name;
  }
}

TEST(VerifyRouteProtocol, BodyCapAndUnreachableAPI) {
  // A body of exactly 1 MiB is judged; one byte more is refused unread.
  const std::string prefix = R"({"object":"chat.completion","choices":[{}],"pad":")";
  const std::string exact = prefix + std::string(kProtocolCheckBodyLimit - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kProtocolCheckBodyLimit);
  const std::string over = prefix + std::string(kProtocolCheckBodyLimit - prefix.size() - 1, 'x') + "\"}";
  FakeProvider api;
  api.script({jsonAnswer(200, exact), jsonAnswer(200, over)});
  net::HttpClient client;
  auto judged = verifyRouteProtocol(client, own("openai-chat", api.baseURL()));
  ASSERT_TRUE(judged) << judged.error().message();
  EXPECT_EQ(*judged, "m");
  EXPECT_EQ(verifyRouteProtocol(client, own("openai-chat", api.baseURL())).error().message(),
            "OpenAI Chat Completions 协议验证失败：响应不完整或过大");

  const auto closed = "http://127.0.0.1:" + std::to_string(orvane::testing::closedPort());
  EXPECT_EQ(verifyRouteProtocol(client, own("gemini-generate-content", closed)).error().message(),
            "Gemini generateContent 协议验证无法连接，请检查 API 地址和网络");

  FakeProvider slow;
  slow.setDefault(FakeAnswer{.body = kChatOK, .delay = std::chrono::milliseconds(2000)});
  EXPECT_EQ(verifyRouteProtocol(client, own("openai-responses", slow.baseURL()), std::chrono::milliseconds(200))
                .error()
                .message(),
            "OpenAI Responses 协议验证超时，请检查网络或上游服务；尚未确认兼容性");
}

}  // namespace
}  // namespace orvane::taskdaemon
