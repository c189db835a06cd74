// The check-api mode run as the real program against loopback servers.

#include <gtest/gtest.h>

#include <regex>

#include "support/fake_provider.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using orvane::testing::FakeProvider;
using orvane::testing::runProgram;
using orvane::testing::TempDir;

TEST(CheckApiModeTest, ReportsStatusesAndFailures) {
  TempDir dir;
  FakeProvider server;
  server.setHandler([](const orvane::testing::RecordedRequest& request) {
    if (request.path == "/unauthorized") return orvane::testing::jsonAnswer(401, "{}");
    if (request.path == "/slow") {
      auto answer = orvane::testing::jsonAnswer(200, "{}");
      answer.delay = 3s;
      return answer;
    }
    if (request.path == "/start") {
      auto answer = orvane::testing::jsonAnswer(302, "");
      answer.headers.push_back({"Location", "/final"});
      return answer;
    }
    if (request.path == "/big") return orvane::testing::jsonAnswer(200, std::string(8 << 20, 'x'));
    return orvane::testing::jsonAnswer(204, "");
  });
  const std::string base = "127.0.0.1:" + std::to_string(server.port());
  const int closed = orvane::testing::closedPort();
  struct Case {
    std::string name;
    std::string input;
    std::string pattern;  // of standard output
  };
  const std::vector<Case> cases = {
      {"Unauthorized", R"({"url":" http://)" + base + R"(/unauthorized "})",
       R"(\{"host":"127\.0\.0\.1","latencyMs":\d+,"status":401\}\n)"},
      {"Refused", R"({"url":"https://127.0.0.1:)" + std::to_string(closed) + R"(/"})",
       R"(\{"errorType":"network_error","host":"127\.0\.0\.1","latencyMs":\d+,"status":0\}\n)"},
      {"IPv6Host", R"({"url":"http://[::1]:)" + std::to_string(closed) + R"(/"})",
       R"(\{"errorType":"network_error","host":"::1","latencyMs":\d+,"status":0\}\n)"},
      {"TimeOut", R"({"url":"http://)" + base + R"(/slow","timeoutMs":100})",
       R"(\{"errorType":"timeout","host":"127\.0\.0\.1","latencyMs":\d+,"status":0\}\n)"},
      {"RedirectFollowed", R"({"url":"HTTP://)" + base + R"(/start"})",
       R"(\{"host":"127\.0\.0\.1","latencyMs":\d+,"status":204\}\n)"},
      {"BigBody", R"({"url":"http://)" + base + R"(/big","timeoutMs":5000})",
       R"(\{"host":"127\.0\.0\.1","latencyMs":\d+,"status":200\}\n)"},
  };
  for (const auto& tc : cases) {
    const auto result = runProgram({ORVANE_AGENT_BIN, "check-api"}, tc.input, dir.childEnvironment(), 20s);
    EXPECT_EQ(result.exitCode, 0) << tc.name << ": " << result.err;
    EXPECT_TRUE(std::regex_match(result.out, std::regex(tc.pattern))) << tc.name << ": " << result.out;
  }
}

TEST(CheckApiModeTest, SendsMethodHeadersAndBody) {
  TempDir dir;
  FakeProvider server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/probe?q=1";
  auto result = runProgram({ORVANE_AGENT_BIN, "check-api"},
                           R"({"url":")" + url + R"(","headers":{"x-custom-header":"v","":"skipped"}})",
                           dir.childEnvironment(), 20s);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = runProgram({ORVANE_AGENT_BIN, "check-api"},
                      R"({"url":")" + url + R"(","method":" POST ","body":"hello"})", dir.childEnvironment(), 20s);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/probe?q=1");
  bool canonical = false;
  for (const auto& [name, value] : requests[0].headers) canonical = canonical || (name == "X-Custom-Header" && value == "v");
  EXPECT_TRUE(canonical);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "hello");
}

TEST(CheckApiModeTest, RefusesUnusableRequests) {
  TempDir dir;
  struct Case {
    std::string input;
    std::string errPrefix;
  };
  const std::vector<Case> cases = {
      {R"({"url":"ftp://127.0.0.1/"})", "invalid API check URL\n"},
      {R"({"url":"http:///nohost"})", "invalid API check URL\n"},
      {R"({"url":"http://127.0.0.1/","proxyUrl":"https://127.0.0.1:1"})", "invalid API check proxy\n"},
      {R"({"url":"http://127.0.0.1/","method":"BAD METHOD"})", "create API check request: "},
      {"[1]", "decode API check: "},
      {"", "decode API check: EOF\n"},
  };
  for (const auto& tc : cases) {
    const auto result = runProgram({ORVANE_AGENT_BIN, "check-api"}, tc.input, dir.childEnvironment(), 20s);
    EXPECT_EQ(result.exitCode, 1) << tc.input;
    EXPECT_EQ(result.out, "") << tc.input;
    EXPECT_TRUE(result.err.starts_with(tc.errPrefix)) << tc.input << ": " << result.err;
  }
}

}  // namespace
}  // namespace orvane::cli
