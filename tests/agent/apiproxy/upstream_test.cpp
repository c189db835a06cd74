#include "agent/apiproxy/upstream.h"

#include <gtest/gtest.h>

namespace orvane::apiproxy {
namespace {

Provider provider(std::string baseURL, std::string protocol = "") {
  Provider p;
  p.id = "p";
  p.baseUrl = std::move(baseURL);
  p.apiKey = "KEY";
  p.protocol = std::move(protocol);
  return p;
}

TEST(UpstreamTest, JoinsPaths) {
  struct Case {
    std::string base;
    std::string routed;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://h/v1/", "/v1/chat/completions", "http://h/v1/chat/completions"},
      {"http://h/v1", "/v1/messages", "http://h/v1/messages"},
      {"http://h/api", "/v1/messages", "http://h/api/v1/messages"},
      {"http://h/v1beta", "/v1beta/models/x:generateContent", "http://h/v1beta/models/x:generateContent"},
      {"http://h", "", "http://h/"},
      {"http://h:8080/base//", "/x", "http://h:8080/base/x"},
  };
  for (const auto& tc : cases) {
    auto p = provider(tc.base);
    p.authMode = "none";
    auto request = buildUpstreamRequest(p, "POST", tc.routed, "", net::Headers());
    ASSERT_TRUE(request.has_value()) << tc.base;
    EXPECT_EQ(request->url(), tc.want) << tc.base;
  }
}

TEST(UpstreamTest, AuthModes) {
  struct Case {
    std::string name;
    std::string protocol;
    std::string mode;
    std::string authName;
    std::string path;
    std::map<std::string, std::string> wantHeaders;  // "" value: absent
    std::string wantQuery;
  };
  const std::vector<Case> cases = {
      {"AnthropicDefault", "anthropic-messages", "", "", "/v1/messages",
       {{"X-Api-Key", "KEY"}, {"Anthropic-Version", "2023-06-01"}, {"Authorization", ""}}, ""},
      {"GeminiDefault", "gemini-generate-content", "", "", "/v1beta/models/m:generateContent",
       {{"Authorization", ""}}, "key=KEY"},
      {"OpenAIDefault", "openai-chat", "", "", "/v1/chat/completions", {{"Authorization", "Bearer KEY"}}, ""},
      {"UnknownModeFallsBack", " OpenAI-Responses ", "basic", "", "/v1/responses", {{"Authorization", "Bearer KEY"}}, ""},
      {"RequestAnthropic", "openai-chat", "Request", "x", "/v1/messages", {{"X-Api-Key", "KEY"}}, ""},
      {"RequestGemini", "openai-chat", "request", "", "/v1beta/models/m:streamGenerateContent", {}, "key=KEY"},
      {"RequestOpenAI", "anthropic-messages", "request", "", "/v1/chat/completions", {{"Authorization", "Bearer KEY"}}, ""},
      {"None", "openai-chat", "none", "", "/v1/x", {{"Authorization", ""}, {"X-Api-Key", ""}}, ""},
      {"Anonymous", "anthropic-messages", "anonymous", "", "/v1/messages", {{"X-Api-Key", ""}}, ""},
      {"QueryDefaultName", "openai-chat", "query", "", "/v1/x", {{"Authorization", ""}}, "key=KEY"},
      {"QueryNamed", "openai-chat", "query_parameter", " api_key ", "/v1/x", {}, "api_key=KEY"},
      {"ApiKeyDefault", "openai-chat", "x-api-key", "", "/v1/x", {{"X-Api-Key", "KEY"}, {"Authorization", ""}}, ""},
      {"ApiKeyNamed", "openai-chat", "API_KEY", "api-key", "/v1/x", {{"Api-Key", "KEY"}}, ""},
      {"BearerOtherHeader", "openai-chat", "bearer", "api-key", "/v1/x", {{"Api-Key", "KEY"}, {"Authorization", ""}}, ""},
      {"BearerAuthorizationCaps", "openai-chat", "bearer", "AUTHORIZATION", "/v1/x", {{"Authorization", "Bearer KEY"}}, ""},
  };
  for (const auto& tc : cases) {
    auto p = provider("http://h", tc.protocol);
    p.authMode = tc.mode;
    p.authName = tc.authName;
    auto request = buildUpstreamRequest(p, "POST", tc.path, "", net::Headers());
    ASSERT_TRUE(request.has_value()) << tc.name;
    for (const auto& [name, value] : tc.wantHeaders) {
      EXPECT_EQ(request->headers.get(name), value) << tc.name << " " << name;
      if (!value.empty()) {
        bool exact = false;
        for (const auto& f : request->headers.fields()) exact = exact || f.name == name;
        EXPECT_TRUE(exact) << tc.name << ": header not in canonical form " << name;
      }
    }
    const auto url = request->url();
    const auto q = url.find('?');
    EXPECT_EQ(q == std::string::npos ? "" : url.substr(q + 1), tc.wantQuery) << tc.name;
  }
}

TEST(UpstreamTest, HeadersAndQueries) {
  net::Headers agent;
  agent.add("authorization", "Bearer agent");
  agent.add("X-API-KEY", "agent");
  agent.add("x-goog-api-key", "agent");
  agent.add("Host", "router");
  agent.add("Connection", "keep-alive");
  agent.add("Content-Length", "3");
  agent.add("Accept-Encoding", "br");
  agent.add("anthropic-version", "2024-01-01");
  agent.add("x-multi", "1");
  agent.add("x-multi", "2");
  auto p = provider("http://h/v1?fixed=1&key=base", "gemini-generate-content");
  p.headers = {{"Authorization", "sneaky"}, {"x-extra", "yes"}};
  p.query = {{"extra", "a b"}, {" ", "blank"}};
  auto request = buildUpstreamRequest(p, "POST", "/v1/x", "key=agent&z=1&z=2", agent);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->url(), "http://h/v1/x?extra=a+b&fixed=1&key=KEY&z=2");
  const auto& h = request->headers;
  for (const char* gone : {"Authorization", "X-Api-Key", "X-Goog-Api-Key", "Host", "Connection", "Content-Length",
                           "Accept-Encoding"}) {
    EXPECT_FALSE(h.has(gone)) << gone;
  }
  EXPECT_EQ(h.get("X-Extra"), "yes");
  EXPECT_EQ(h.get("Anthropic-Version"), "2024-01-01");
  int multi = 0;
  for (const auto& f : h.fields()) multi += f.name == "X-Multi";
  EXPECT_EQ(multi, 2);

  auto malformed = buildUpstreamRequest(p, "GET", "/v1/x", "a=%zz&b=1", net::Headers());
  ASSERT_TRUE(malformed.has_value());
  EXPECT_EQ(malformed->url(), "http://h/v1/x?extra=a+b&fixed=1&key=KEY");

  net::Headers own;
  own.add("anthropic-version", "2023-10-01");
  auto anthropic = buildUpstreamRequest(provider("http://h", "anthropic-messages"), "POST", "/v1/messages", "", own);
  int versions = 0;
  for (const auto& f : anthropic->headers.fields()) versions += net::equalFoldASCII(f.name, "anthropic-version");
  EXPECT_EQ(versions, 1);
  EXPECT_EQ(anthropic->headers.get("anthropic-version"), "2023-10-01");

  EXPECT_FALSE(buildUpstreamRequest(provider("http://h/%zz"), "GET", "/", "", net::Headers()).has_value());
}

TEST(UpstreamTest, ResponseHeaderFilter) {
  for (const char* name : {"Connection", "content-length", "Content-Encoding", "TRANSFER-ENCODING"}) {
    EXPECT_FALSE(shouldCopyResponseHeader(name)) << name;
  }
  EXPECT_TRUE(shouldCopyResponseHeader("Content-Type"));
  EXPECT_FALSE(shouldForwardHeader("X-Orvane-Proxy-Token"));
}

}  // namespace
}  // namespace orvane::apiproxy
