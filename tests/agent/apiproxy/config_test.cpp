#include "agent/apiproxy/config.h"
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::apiproxy {
namespace {

Provider provider(std::string id, std::string baseURL) {
  Provider p;
  p.id = std::move(id);
  p.baseUrl = std::move(baseURL);
  return p;
}

TEST(ValidateTest, ChecksListenAddressAndProviders) {
  struct Case {
    std::string name;
    std::function<void(Config&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"EmptyAddress", [](Config&) {}, ""},
      {"Localhost", [](Config& c) { c.listenAddress = "localhost:0"; }, ""},
      {"IPv6Loopback", [](Config& c) { c.listenAddress = "[::1]:0"; }, ""},
      {"OtherLoopback", [](Config& c) { c.listenAddress = "127.8.9.1:80"; }, ""},
      {"AllInterfaces", [](Config& c) { c.listenAddress = "0.0.0.0:60011"; }, "local API proxy must bind to loopback"},
      {"Lan", [](Config& c) { c.listenAddress = "192.168.1.5:60011"; }, "local API proxy must bind to loopback"},
      {"Name", [](Config& c) { c.listenAddress = "example.com:1"; }, "local API proxy must bind to loopback"},
      {"NoPort", [](Config& c) { c.listenAddress = "127.0.0.1"; },
       "invalid listen address: address 127.0.0.1: missing port in address"},
      {"DuplicateID",
       [](Config& c) { c.providers = {provider("p", "http://a"), provider("p", "https://b")}; },
       "duplicate provider id \"p\""},
      {"DuplicateIDOneWithoutURL", [](Config& c) { c.providers = {provider("p", "http://a"), provider("p", " ")}; }, ""},
      {"FtpURL", [](Config& c) { c.providers = {provider("p", "ftp://a")}; }, "provider \"p\" has an invalid base URL"},
      {"NoHost", [](Config& c) { c.providers = {provider("p", "http:///v1")}; }, "provider \"p\" has an invalid base URL"},
      {"UserInfo", [](Config& c) { c.providers = {provider("p", "https://u:pw@a")}; },
       "provider \"p\" has an invalid base URL"},
      {"TwoCategories",
       [](Config& c) {
         auto a = provider("a", "http://a");
         a.agentId = "x";
         a.modelType = "one";
         auto b = a;
         b.id = "b";
         b.modelType = "two";
         c.providers = {a, b};
       },
       "Agent \"x\" cannot have multiple applied categories"},
      {"SameCategory",
       [](Config& c) {
         auto a = provider("a", "http://a");
         a.agentId = "x";
         a.modelType = "one";
         auto b = a;
         b.id = "b";
         c.providers = {a, b};
       },
       ""},
      {"CatalogStarModel",
       [](Config& c) {
         auto a = provider("a", "http://a");
         a.agentId = "x";
         a.modelType = "one";
         a.models = {"gpt-*"};
         c.providers = {a};
       },
       "catalog providers require exact model IDs"},
      {"CatalogPatterns",
       [](Config& c) {
         auto a = provider("a", "http://a");
         a.agentId = "x";
         a.modelType = "one";
         a.modelPatterns = {"gpt"};
         c.providers = {a};
       },
       "catalog providers require exact model IDs"},
      {"PatternsWithoutCategory",
       [](Config& c) {
         auto a = provider("a", "http://a");
         a.agentId = "x";
         a.modelPatterns = {"gpt-*"};
         c.providers = {a};
       },
       ""},
  };
  for (const auto& tc : cases) {
    Config config;
    tc.change(config);
    const auto status = config.validate();
    if (tc.error.empty()) {
      EXPECT_TRUE(status.has_value()) << tc.name << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status.has_value()) << tc.name;
      EXPECT_EQ(status.error().message(), tc.error) << tc.name;
    }
  }
}

TEST(TimeoutTest, FollowsTheTable) {
  using std::chrono::milliseconds;
  const std::vector<std::pair<std::int64_t, milliseconds>> cases = {
      {0, milliseconds(90000)},      {249, milliseconds(90000)},     {250, milliseconds(250)},
      {600000, milliseconds(600000)}, {600001, milliseconds(600000)}, {-5, milliseconds(90000)},
  };
  for (const auto& [ms, want] : cases) {
    Config config;
    config.requestTimeoutMs = ms;
    EXPECT_EQ(config.timeout(), want) << ms;
  }
}

TEST(JsonTest, WritesTheRecordFormsAndReadsThemLeniently) {
  Config config;
  config.requireAgentPath = true;
  config.listenAddress = "127.0.0.1:0";
  Provider p = provider("a", "https://api.example.com/v1");
  p.agentId = "codex";
  p.protocol = "openai-chat";
  p.apiKey = "k";
  p.enabled = true;
  p.headers = {{"X-B", "2"}, {"X-A", "1"}};
  p.mappings = {ModelMapping{"", "exact", "m1", "s", "t", 0}};
  p.probe = ProbeConfig{"GET", "/health", "", {200, 401}, 500};
  config.providers = {p};
  const std::string text = json::marshal(toJson(config));
  EXPECT_EQ(text,
            R"({"requireAgentPath":true,"listenAddress":"127.0.0.1:0","authToken":"","providers":[{"id":"a","agentId":"codex","name":"","protocol":"openai-chat","baseUrl":"https://api.example.com/v1","apiKey":"k","model":"","enabled":true,"priority":0,"mappings":[{"matchType":"exact","id":"m1","source":"s","target":"t"}],"headers":{"X-A":"1","X-B":"2"},"probe":{"method":"GET","path":"/health","successStatuses":[200,401],"timeoutMs":500}}]})");
  auto back = configFromJson(text + " trailing garbage is never read");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(json::marshal(toJson(*back)), text);

  auto lenient = configFromJson(R"({"LISTENADDRESS":"127.0.0.1:1","unknown":5,"providers":[{"ID":"x"}]})");
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->listenAddress, "127.0.0.1:1");
  ASSERT_EQ(lenient->providers.size(), 1u);
  EXPECT_EQ(lenient->providers[0].id, "x");

  EXPECT_FALSE(configFromJson(R"({"requestTimeoutMs":"fast"})").has_value());
  EXPECT_FALSE(configFromJson("[1]").has_value());
}

TEST(JsonTest, ReadsAtMostFourMebibytes) {
  const std::string padding(kMaxConfigBytes, ' ');
  EXPECT_TRUE(configFromJson(R"({"authToken":"t"})" + padding).has_value());
  auto cut = configFromJson(R"({"authToken":")" + std::string(kMaxConfigBytes, 'x') + R"("})");
  ASSERT_FALSE(cut.has_value());
}

TEST(EnabledProvidersTest, FiltersAndOrders) {
  auto c = provider("c", "http://x");
  c.priority = 2;
  auto b = provider("b", "http://x");
  b.priority = 1;
  auto a = provider("a", "http://x");
  a.priority = 1;
  auto off = provider("off", "http://x");
  off.enabled = false;
  auto blankKey = provider("blank", "http://x");
  blankKey.apiKey = " \t";
  std::vector<Provider> list = {c, b, a, off, blankKey, provider("nourl", "  ")};
  for (auto& p : list) {
    if (p.id != "off") p.enabled = true;
    if (p.apiKey.empty()) p.apiKey = "k";
  }
  std::vector<std::string> ids;
  for (const auto& p : enabledProviders(list)) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SplitHostPortTest, MatchesGoErrors) {
  struct Case {
    std::string in;
    std::string host;
    std::string port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:80", "127.0.0.1", "80", ""},
      {"[::1]:0", "::1", "0", ""},
      {":8080", "", "8080", ""},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"localhost", "", "", "address localhost: missing port in address"},
  };
  for (const auto& tc : cases) {
    auto got = platform::splitHostPort(tc.in);
    if (tc.error.empty()) {
      ASSERT_TRUE(got.has_value()) << tc.in;
      EXPECT_EQ(got->host, tc.host);
      EXPECT_EQ(got->port, tc.port);
    } else {
      ASSERT_FALSE(got.has_value()) << tc.in;
      EXPECT_EQ(got.error().message(), tc.error);
    }
  }
}

}  // namespace
}  // namespace orvane::apiproxy
