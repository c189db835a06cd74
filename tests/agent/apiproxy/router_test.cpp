// End-to-end behaviour of the router against loopback fake providers.

#include "agent/apiproxy/router.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/apiproxy/health.h"
#include "support/raw_client.h"
#include "support/router_client.h"
#include "support/fake_provider.h"

namespace orvane::apiproxy {
namespace {

using namespace std::chrono_literals;
using orvane::testing::FakeAnswer;
using orvane::testing::FakeProvider;
using orvane::testing::jsonAnswer;
using orvane::testing::sseAnswer;
using testing::call;
using testing::makeProvider;
using testing::RunningRouter;

const std::string kChatBody = R"({"model":"m","messages":[]})";

std::string closedURL() { return "http://127.0.0.1:" + std::to_string(orvane::testing::closedPort()); }

// One scripted step of a provider: an answer, or refusing connections.
struct Step {
  int status = 0;  // 0: the provider refuses connections
};

struct FailoverCase {
  std::string name;
  Step first;
  Step second;
  int wantStatus;
  std::string wantBody;
  int wantFirstFailures;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailoverCase& c, std::ostream* os) { *os << c.name; }

class FailoverTest : public ::testing::TestWithParam<FailoverCase> {};

TEST_P(FailoverTest, AnswersAsTheTableSays) {
  const auto& tc = GetParam();
  FakeProvider a;
  FakeProvider b;
  a.setDefault(jsonAnswer(tc.first.status, "from-a-" + std::to_string(tc.first.status)));
  b.setDefault(jsonAnswer(tc.second.status, "from-b-" + std::to_string(tc.second.status)));
  Config config;
  auto pa = makeProvider("a", tc.first.status ? a.baseURL() : closedURL());
  pa.priority = 1;
  auto pb = makeProvider("b", tc.second.status ? b.baseURL() : closedURL());
  pb.priority = 2;
  config.providers = {pb, pa};
  RunningRouter router(config);
  const auto reply = call(router.url("/v1/chat/completions"), "POST", kChatBody);
  EXPECT_EQ(reply.status, tc.wantStatus);
  EXPECT_EQ(reply.body, tc.wantBody);
  const auto record = router.runtime->health().record(healthKey("a", "m", "openai-chat"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->consecutiveFailures, tc.wantFirstFailures);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailoverTest,
    ::testing::Values(FailoverCase{"RateLimitedThenBadRequest", {429}, {400}, 400, "from-b-400", 1},
                      FailoverCase{"ServerErrorThenRefused", {500}, {0}, 500, "from-a-500", 1},
                      FailoverCase{"BothRefused", {0}, {0}, 502, "all configured API providers are unavailable", 1},
                      FailoverCase{"ConflictFailsOverWithoutHealthFailure", {409}, {200}, 200, "from-b-200", 0},
                      FailoverCase{"TooEarlyFailsOverWithoutHealthFailure", {425}, {503}, 503, "from-b-503", 0},
                      FailoverCase{"NotFoundIsPassedOn", {404}, {200}, 404, "from-a-404", 0},
                      FailoverCase{"FirstSucceeds", {200}, {200}, 200, "from-a-200", 0}),
    [](const auto& info) { return info.param.name; });

TEST(RouterTest, TriesProvidersByPriorityThenIdAndSkipsUnusableOnes) {
  FakeProvider upstream;
  upstream.setDefault(jsonAnswer(500, "down"));
  Config config;
  auto c = makeProvider("c", upstream.baseURL());
  c.priority = 2;
  auto b = makeProvider("b", upstream.baseURL());
  b.priority = 1;
  auto a = makeProvider("a", upstream.baseURL());
  a.priority = 1;
  auto disabled = makeProvider("d", upstream.baseURL());
  disabled.enabled = false;
  auto keyless = makeProvider("e", upstream.baseURL());
  keyless.apiKey = "  ";
  auto urlless = makeProvider("f", " ");
  config.providers = {c, b, a, disabled, keyless, urlless};
  RunningRouter router(config);
  const auto reply = call(router.url("/v1/chat/completions"), "POST", kChatBody);
  EXPECT_EQ(reply.status, 500);
  std::vector<std::string> order;
  for (const auto& r : upstream.requests()) order.push_back(r.header("Authorization"));
  EXPECT_EQ(order, (std::vector<std::string>{"Bearer key-a", "Bearer key-b", "Bearer key-c"}));
}

TEST(RouterTest, AcceptsSixtyFourMebibytesAndRefusesOneByteMore) {
  FakeProvider upstream;
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  const std::size_t limit = 64u << 20;
  struct Case {
    std::size_t size;
    int status;
    std::size_t upstreamRequests;
  };
  for (const Case tc : {Case{limit, 200, 1}, Case{limit + 1, 413, 1}}) {
    const std::string body(tc.size, 'x');
    const auto reply = call(router.url("/v1/chat/completions"), "POST", body);
    EXPECT_EQ(reply.status, tc.status) << tc.size;
    EXPECT_EQ(upstream.requestCount(), tc.upstreamRequests) << tc.size;
    if (tc.status == 413) {
      EXPECT_EQ(reply.body, "request body is too large");
    }
  }
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0].body.size(), limit);
}

TEST(RouterTest, ListsAgentModelsItselfByteForByte) {
  FakeProvider upstream;
  Config config;
  config.requireAgentPath = true;
  auto p1 = makeProvider("p1", upstream.baseURL());
  p1.agentId = "codex";
  p1.models = {"b", "a"};
  auto p2 = makeProvider("p2", upstream.baseURL());
  p2.agentId = "codex";
  p2.models = {"b"};
  auto g = makeProvider("g", upstream.baseURL());
  g.agentId = "gemini";
  g.models = {"gemini-<pro>"};
  config.providers = {p1, p2, g};
  RunningRouter router(config);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/agents/codex/v1/models", 200,
       R"({"data":[{"display_name":"a","id":"a","object":"model","type":"model"},{"display_name":"b","id":"b","object":"model","type":"model"}],"has_more":false,"object":"list"})"
       "\n"},
      {"/agents/codex/models", 200,
       R"({"data":[{"display_name":"a","id":"a","object":"model","type":"model"},{"display_name":"b","id":"b","object":"model","type":"model"}],"has_more":false,"object":"list"})"
       "\n"},
      {"/agents/gemini/v1beta/models", 200,
       R"({"models":[{"displayName":"gemini-\u003cpro\u003e","name":"models/gemini-\u003cpro\u003e"}]})"
       "\n"},
      {"/agents/nobody/v1/models", 503, "no applied API route is configured for this Agent"},
  };
  for (const auto& tc : cases) {
    const auto reply = call(router.url(tc.path), "GET");
    EXPECT_EQ(reply.status, tc.status) << tc.path;
    EXPECT_EQ(reply.body, tc.body) << tc.path;
  }
  EXPECT_EQ(upstream.requestCount(), 0u);
}

TEST(RouterTest, PassesAnEventStreamEventByEvent) {
  FakeProvider upstream;
  auto answer = sseAnswer({"data: one\n\n", "data: two\n\n", "data: three\n\n"});
  answer.gate = std::make_shared<orvane::testing::Gate>();
  upstream.setDefault(answer);
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);

  net::ClientRequest request;
  request.method = "POST";
  request.url = router.url("/v1/messages");
  request.body = kChatBody;
  request.timeout = 20s;
  auto reply = testing::testClient().send(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ((*reply)->status(), 200);
  EXPECT_EQ((*reply)->headers().get("Content-Type"), "text/event-stream; charset=utf-8");
  // Each event must reach the agent while the upstream still holds the next.
  for (std::size_t i = 0; i < 3; ++i) {
    std::string received;
    const std::string want = i == 0 ? "data: one\n\n" : i == 1 ? "data: two\n\n" : "data: three\n\n";
    while (received.size() < want.size()) {
      auto more = (*reply)->read(received);
      ASSERT_TRUE(more.has_value()) << more.error().message();
      ASSERT_TRUE(*more || received.size() >= want.size()) << "stream ended early";
    }
    EXPECT_EQ(received, want);
    answer.gate->open(i + 1);
  }
  std::string rest;
  for (;;) {
    auto more = (*reply)->read(rest);
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
  }
  EXPECT_EQ(rest, "");
}

TEST(RouterTest, ReplacesTheAgentsCredentialsWithTheProviders) {
  FakeProvider upstream;
  Config config;
  config.authToken = "local-secret";
  config.providers = {makeProvider("a", upstream.baseURL(), "provider-key")};
  RunningRouter router(config);
  const auto reply = call(router.url("/v1/chat/completions?x=1"), "POST", kChatBody,
                          {{"authorization", "Bearer agent"},
                           {"X-API-KEY", "agent"},
                           {"x-goog-api-key", "agent"},
                           {"x-orvane-proxy-token", "local-secret"},
                           {"X-Custom", "kept"}});
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(upstream.requests().size(), 1u);
  const auto seen = upstream.requests()[0];
  EXPECT_EQ(seen.header("Authorization"), "Bearer provider-key");
  EXPECT_EQ(seen.headerCount("Authorization"), 1u);
  EXPECT_FALSE(seen.hasHeader("X-Api-Key"));
  EXPECT_FALSE(seen.hasHeader("X-Goog-Api-Key"));
  EXPECT_FALSE(seen.hasHeader("X-Orvane-Proxy-Token"));
  EXPECT_EQ(seen.header("X-Custom"), "kept");
  EXPECT_EQ(seen.target, "/v1/chat/completions?x=1");
}

TEST(RouterTest, ChecksTheAccessTokenBeforeAnythingElse) {
  FakeProvider upstream;
  Config config;
  config.authToken = "local-secret";
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  struct Case {
    std::string method;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", {}, 401},
      {"POST", {{"x-orvane-proxy-token", "wrong"}}, 401},
      {"OPTIONS", {}, 204},
      {"POST", {{"X-Orvane-Proxy-Token", "local-secret"}}, 200},
  };
  for (const auto& tc : cases) {
    const auto reply = call(router.url("/v1/chat/completions"), tc.method, kChatBody, tc.headers);
    EXPECT_EQ(reply.status, tc.status) << tc.method;
    if (tc.status == 204) {
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(reply.headers.has("Content-Type"));
    }
  }
  EXPECT_EQ(upstream.requestCount(), 1u);
}

TEST(RouterTest, ChecksTheAgentKeyOnAgentPaths) {
  FakeProvider upstream;
  Config config;
  auto p = makeProvider("a", upstream.baseURL(), "provider-key");
  p.agentId = "gemini";
  p.models = {"m"};
  config.providers = {p, makeProvider("shared", upstream.baseURL())};
  RunningRouter router(config, "agent-key");
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::string messages = "/agents/gemini/v1/messages";
  const std::vector<Case> cases = {
      {"NoKey", "POST", messages, {}, 401},
      {"WrongBearer", "POST", messages, {{"Authorization", "Bearer agent-key2"}}, 401},
      {"KeyWithoutBearer", "POST", messages, {{"Authorization", "agent-key"}}, 401},
      {"WrongKeyBesideNone", "POST", messages + "?key=nope", {{"x-api-key", ""}}, 401},
      {"Options", "OPTIONS", messages, {}, 204},
      {"Bearer", "POST", messages, {{"authorization", "bearer agent-key"}}, 200},
      {"XApiKey", "POST", messages, {{"X-Api-Key", "agent-key"}}, 200},
      {"GoogHeader", "POST", messages, {{"x-goog-api-key", "agent-key"}}, 200},
      {"QueryKey", "POST", "/agents/gemini/v1beta/models/m:generateContent?key=agent-key&alt=sse", {}, 200},
      {"OneRightAmongWrong", "POST", messages, {{"x-api-key", "x"}, {"Authorization", "Bearer agent-key"}}, 200},
      {"ListingToo", "GET", "/agents/gemini/v1/models", {}, 401},
      {"NotAnAgentPath", "POST", "/v1/chat/completions", {}, 200},
  };
  for (const auto& tc : cases) {
    const std::size_t before = upstream.requestCount();
    const auto reply = call(router.url(tc.path), tc.method, kChatBody, tc.headers);
    EXPECT_EQ(reply.status, tc.status) << tc.name;
    if (tc.status == 401) {
      EXPECT_EQ(reply.body, "Agent API key is missing or invalid") << tc.name;
      EXPECT_EQ(upstream.requestCount(), before) << tc.name;
    }
  }
  // The agent's key never reaches the provider; its other parameters do.
  std::vector<std::string> targets;
  for (const auto& seen : upstream.requests()) {
    targets.push_back(seen.target);
    EXPECT_EQ(seen.target.find("agent-key"), std::string::npos) << seen.target;
  }
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/v1beta/models/m:generateContent?alt=sse"), targets.end());
}

TEST(RouterTest, RoutesAgentPaths) {
  FakeProvider upstream;
  Config config;
  auto p = makeProvider("a", upstream.baseURL());
  p.agentId = "claude-code";
  p.models = {"m"};
  config.providers = {p, makeProvider("shared", upstream.baseURL())};
  RunningRouter router(config);
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string upstreamPath;
  };
  const std::vector<Case> cases = {
      {"/agents/claude-code/v1/messages", 200, R"({"ok":true})", "/v1/messages"},
      {"/agents/claude-code", 200, R"({"ok":true})", "/"},
      {"/agents/%20/v1/messages", 400, "agent id is required", ""},
      {"/agents", 200, R"({"ok":true})", "/agents"},
      {"/agents/other/v1/messages", 503, "no applied API route is configured for this Agent", ""},
      {"/agents/claude-code/v1/a..b/...", 200, R"({"ok":true})", "/v1/a..b/..."},
  };
  for (const auto& tc : cases) {
    const std::size_t before = upstream.requestCount();
    const auto reply = call(router.url(tc.path), "POST", kChatBody);
    EXPECT_EQ(reply.status, tc.status) << tc.path;
    EXPECT_EQ(reply.body, tc.body) << tc.path;
    if (!tc.upstreamPath.empty()) {
      ASSERT_EQ(upstream.requestCount(), before + 1) << tc.path;
      EXPECT_EQ(upstream.requests().back().path, tc.upstreamPath) << tc.path;
    } else {
      EXPECT_EQ(upstream.requestCount(), before) << tc.path;
    }
  }
}

// Sent as raw bytes: an HTTP client would resolve the dot segments itself.
TEST(RouterTest, RefusesDotSegmentsBeforeForwarding) {
  FakeProvider upstream;
  Config config;
  auto p = makeProvider("a", upstream.baseURL());
  p.agentId = "claude-code";
  p.models = {"m"};
  config.providers = {p, makeProvider("shared", upstream.baseURL())};
  RunningRouter router(config);
  const std::string paths[] = {
      "/agents/claude-code/v1/chat/completions/../../../x",
      "/agents/claude-code/./v1/messages",
      "/agents/claude-code/v1/%2e%2E/x",
      "/agents/claude-code/v1/.%2e",
      "/agents/claude-code/v1/..%2fx",
      "/agents/claude-code/v1/..",
      "/v1/../admin",
  };
  for (const auto& path : paths) {
    const UniqueFd connection = orvane::testing::connectLoopback(router.address);
    ASSERT_TRUE(connection);
    const int fd = connection.get();
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + router.address.substr(7) +
                                "\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(kChatBody.size()) + "\r\n\r\n" + kChatBody;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << path << ": " << reply;
    EXPECT_TRUE(reply.ends_with("API path must not contain dot segments")) << path << ": " << reply;
  }
  EXPECT_EQ(upstream.requestCount(), 0u);
}

// Sends `request` on a connection of its own and returns all that comes
// back until the router closes.
std::string rawExchange(const std::string& address, const std::string& request) {
  const UniqueFd connection = orvane::testing::connectLoopback(address);
  if (!connection) return "";
  const int fd = connection.get();
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

// A web page can make the browser send a "simple" POST here without a
// preflight; with DNS rebinding it names its own host. Neither reaches a
// provider, while an agent's command-line client goes through.
TEST(RouterTest, RefusesBrowserRequestsAndServesCommandLineClients) {
  FakeProvider upstream;
  Config config;
  auto p = makeProvider("a", upstream.baseURL(), "provider-key");
  p.agentId = "codex";
  p.models = {"m"};
  config.requireAgentPath = true;
  config.providers = {p};
  RunningRouter router(config, "agent-key");
  const std::string own = router.address.substr(std::string("http://").size());
  const std::string target = "/agents/codex/v1/chat/completions?key=agent-key";
  struct Case {
    std::string name;
    std::string method;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"RebindingHost", "POST", "Host: attacker.example:" + own.substr(own.find(':') + 1) + "\r\n", 421},
      {"WrongPort", "POST", "Host: 127.0.0.1:1\r\n", 421},
      {"PagePostingPlainText", "POST",
       "Host: " + own + "\r\nOrigin: https://attacker.example\r\nContent-Type: text/plain\r\n", 403},
      {"CrossSiteFetch", "POST", "Host: " + own + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Preflight", "OPTIONS", "Host: " + own + "\r\nOrigin: https://attacker.example\r\n", 403},
      {"CommandLineClient", "POST", "Host: " + own + "\r\nContent-Type: application/json\r\n", 200},
  };
  for (const auto& tc : cases) {
    const std::size_t before = upstream.requestCount();
    const std::string reply =
        rawExchange(router.address, tc.method + " " + target + " HTTP/1.1\r\n" + tc.headers +
                                        "Connection: close\r\nContent-Length: " + std::to_string(kChatBody.size()) +
                                        "\r\n\r\n" + kChatBody);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(tc.status) + " ")) << tc.name << ": " << reply;
    if (tc.status == 200) {
      EXPECT_EQ(upstream.requestCount(), before + 1) << tc.name;
      continue;
    }
    EXPECT_NE(reply.find("Content-Type: application/json"), std::string::npos) << tc.name << ": " << reply;
    EXPECT_NE(reply.find("{\"error\":{"), std::string::npos) << tc.name << ": " << reply;
    EXPECT_EQ(upstream.requestCount(), before) << tc.name;
  }
  // The router's own HTTP client, as the agents' clients do, names the
  // router in Host and sends no Origin.
  EXPECT_EQ(call(router.url(target), "POST", kChatBody).status, 200);
}

TEST(RouterTest, AnswersAnOverlongHeaderLine431) {
  FakeProvider upstream;
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  const std::string reply = rawExchange(
      router.address, "POST /v1/chat/completions HTTP/1.1\r\nHost: " + router.address.substr(7) +
                          "\r\nX-Long: " + std::string(100 * 1024, 'a') + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("request_header_too_large"), std::string::npos);
  EXPECT_EQ(upstream.requestCount(), 0u);
}

TEST(RouterTest, RequiresTheAgentPathWhenConfigured) {
  FakeProvider upstream;
  Config config;
  config.requireAgentPath = true;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  const auto reply = call(router.url("/v1/messages"), "POST", kChatBody);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Agent-specific API address required; apply the Agent configuration again");
  EXPECT_EQ(reply.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(RouterTest, MapsModelsThroughTheAgentsCategory) {
  FakeProvider upstream;
  Config config;
  auto p = makeProvider("a", upstream.baseURL());
  p.agentId = "agent";
  p.modelType = "cat";
  p.models = {"real-model", "vendor/model-b"};
  p.mappings = {ModelMapping{"", "exact", "map-1", "alias", "real-model", 0},
                ModelMapping{"", "exact", "map-2", "org/model-a", "vendor/model-b", 0}};
  config.providers = {p};
  RunningRouter router(config);
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string upstreamTarget;
    std::string upstreamBody;
  };
  const std::vector<Case> cases = {
      {"BodyModelRewrittenInNameOrder", "/agents/agent/v1/chat/completions", R"({"z": 1, "model": "alias", "a": [1, 2]})",
       200, "/v1/chat/completions", R"({"a":[1,2],"model":"real-model","z":1})"},
      {"UnmappedExactModelUnchanged", "/agents/agent/v1/chat/completions", R"({"model": "real-model"})", 200,
       "/v1/chat/completions", R"({"model": "real-model"})"},
      {"PathModelEscapedOnce", "/agents/agent/v1beta/models/org%2Fmodel-a:streamGenerateContent?alt=sse",
       R"({"contents":[]})", 200, "/v1beta/models/vendor%2Fmodel-b:streamGenerateContent?alt=sse&key=key-a",
       R"({"contents":[]})"},
      {"PathModelKeptEscaped", "/agents/agent/v1beta/models/vendor%2Fmodel-b:generateContent", "", 200,
       "/v1beta/models/vendor%2Fmodel-b:generateContent?key=key-a", ""},
      {"UnknownModelRefused", "/agents/agent/v1/chat/completions", R"({"model":"other"})", 422, "", ""},
      {"NoModelRefused", "/agents/agent/v1/chat/completions", R"({})", 422, "", ""},
      // A catalog provider of another protocol is dropped for this path.
      {"ProtocolFilterDropsCatalogProvider", "/agents/agent/v1/responses", R"({"model":"alias"})", 502, "", ""},
  };
  config.providers[0].protocol = "openai-chat";
  for (auto& provider : config.providers) provider.protocol = "openai-chat";
  ASSERT_TRUE(router.runtime->reload(config).has_value());
  for (const auto& tc : cases) {
    const std::size_t before = upstream.requestCount();
    // The gemini paths name their protocol: serve them with a provider of
    // that protocol.
    Config current = config;
    if (tc.path.find("v1beta") != std::string::npos) current.providers[0].protocol = "gemini-generate-content";
    ASSERT_TRUE(router.runtime->reload(current).has_value());
    const auto reply = call(router.url(tc.path), "POST", tc.body);
    EXPECT_EQ(reply.status, tc.status) << tc.name;
    if (tc.upstreamTarget.empty()) {
      EXPECT_EQ(upstream.requestCount(), before) << tc.name;
      continue;
    }
    ASSERT_EQ(upstream.requestCount(), before + 1) << tc.name;
    EXPECT_EQ(upstream.requests().back().target, tc.upstreamTarget) << tc.name;
    EXPECT_EQ(upstream.requests().back().body, tc.upstreamBody) << tc.name;
  }
}

TEST(RouterTest, ProviderWithoutModelTypeIsNotFilteredByProtocol) {
  FakeProvider upstream;
  Config config;
  auto p = makeProvider("a", upstream.baseURL());
  p.protocol = "openai-chat";
  config.providers = {p};
  RunningRouter router(config);
  EXPECT_EQ(call(router.url("/v1/responses"), "POST", kChatBody).status, 200);
}

TEST(RouterTest, CoolsDownAfterFiveFailuresAndProbesAfterTheBackoff) {
  FakeProvider upstream;
  upstream.setDefault(jsonAnswer(500, "down"));
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL(), "secret-key")};
  RunningRouter router(config);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call(router.url("/v1/chat/completions"), "POST", kChatBody).status, 500);
  EXPECT_FALSE(router.runtime->modelAvailable("a", "m", "openai-chat"));
  // Cooling down: skipped without an upstream exchange.
  const auto skipped = call(router.url("/v1/chat/completions"), "POST", kChatBody);
  EXPECT_EQ(skipped.status, 502);
  EXPECT_EQ(skipped.body, "all configured API providers are unavailable");
  EXPECT_EQ(upstream.requestCount(), 5u);

  upstream.setDefault(jsonAnswer(200, "{}"));
  router.clock.advance(std::chrono::minutes(5) - 1ms);
  router.runtime->recoverProviders();
  EXPECT_EQ(upstream.requestCount(), 5u) << "probed before the back-off ended";
  router.clock.advance(1ms);
  router.runtime->recoverProviders();
  ASSERT_EQ(upstream.requestCount(), 6u);
  const auto probe = upstream.requests().back();
  EXPECT_EQ(probe.method, "POST");
  EXPECT_EQ(probe.target, "/v1/chat/completions");
  EXPECT_EQ(probe.body, R"({"max_tokens":1,"messages":[{"content":"Hi","role":"user"}],"model":"m","stream":false})");
  EXPECT_EQ(probe.header("Content-Type"), "application/json");
  EXPECT_EQ(probe.header("Authorization"), "Bearer secret-key");
  EXPECT_TRUE(router.runtime->modelAvailable("a", "m", "openai-chat"));
  EXPECT_EQ(call(router.url("/v1/chat/completions"), "POST", kChatBody).status, 200);
}

TEST(RouterTest, FailedProbeDoublesTheBackoff) {
  FakeProvider upstream;
  upstream.setDefault(jsonAnswer(503, "down"));
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  for (int i = 0; i < 5; ++i) call(router.url("/v1/chat/completions"), "POST", kChatBody);
  router.clock.advance(std::chrono::minutes(5));
  router.runtime->recoverProviders();
  const auto record = router.runtime->health().record(healthKey("a", "m", "openai-chat"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->backoff, std::chrono::minutes(10));
  EXPECT_EQ(upstream.requestCount(), 6u);
}

TEST(RouterTest, DecodesGzipAnswers) {
  FakeProvider upstream;
  auto answer = jsonAnswer(200, R"({"decoded":true})");
  answer.gzip = true;
  upstream.setDefault(answer);
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  const auto reply = call(router.url("/v1/chat/completions"), "POST", kChatBody, {{"Accept-Encoding", "br"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"decoded":true})");
  EXPECT_FALSE(reply.headers.has("Content-Encoding"));
  EXPECT_EQ(upstream.requests().at(0).header("Accept-Encoding"), "gzip");
}

TEST(RouterTest, TimeOutCoversHeadersAndStreamedBody) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    int wantStatus;
    std::string wantBodyPrefix;
    bool wantCut;
  };
  auto slowHeaders = jsonAnswer(200, "late");
  slowHeaders.delay = 3s;
  auto slowStream = sseAnswer({"data: first\n\n", "data: late\n\n"});
  slowStream.events[1].first = 3s;
  auto quick = sseAnswer({"data: first\n\n", "data: second\n\n"}, 20ms);
  const std::vector<Case> cases = {
      {"HeadersTooLate", slowHeaders, 502, "all configured API providers are unavailable", false},
      {"StreamCutByTimeOut", slowStream, 200, "data: first\n\n", true},
      {"StreamWithinTimeOut", quick, 200, "data: first\n\ndata: second\n\n", false},
  };
  for (const auto& tc : cases) {
    FakeProvider upstream;
    upstream.setDefault(tc.answer);
    Config config;
    config.requestTimeoutMs = 400;
    config.providers = {makeProvider("a", upstream.baseURL())};
    RunningRouter router(config);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = call(router.url("/v1/chat/completions"), "POST", kChatBody);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << tc.name;
    EXPECT_EQ(reply.status, tc.wantStatus) << tc.name;
    EXPECT_EQ(reply.body, tc.wantBodyPrefix) << tc.name;
    EXPECT_EQ(!reply.error.empty(), tc.wantCut) << tc.name << ": " << reply.error;
  }
}

TEST(RouterTest, ReloadKeepsOrDropsHealthRecords) {
  FakeProvider upstream;
  upstream.setDefault(jsonAnswer(500, "down"));
  struct Case {
    std::string name;
    std::function<void(Provider&)> change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"Priority", [](Provider& p) { p.priority = 7; }, true},
      {"Name", [](Provider& p) { p.name = "renamed"; }, true},
      {"Models", [](Provider& p) { p.models = {"m", "n"}; }, true},
      {"BaseURL", [](Provider& p) { p.baseUrl += "/v1"; }, false},
      {"APIKey", [](Provider& p) { p.apiKey = "other"; }, false},
      {"Protocol", [](Provider& p) { p.protocol = "anthropic-messages"; }, false},
      {"Removed", [](Provider& p) { p.id = "renamed-id"; }, false},
  };
  for (const auto& tc : cases) {
    Config config;
    config.providers = {makeProvider("a", upstream.baseURL())};
    RunningRouter router(config);
    call(router.url("/v1/chat/completions"), "POST", kChatBody);
    const auto key = healthKey("a", "m", "openai-chat");
    ASSERT_TRUE(router.runtime->health().record(key).has_value()) << tc.name;
    Config next = config;
    tc.change(next.providers[0]);
    ASSERT_TRUE(router.runtime->reload(next).has_value()) << tc.name;
    EXPECT_EQ(router.runtime->health().record(key).has_value(), tc.kept) << tc.name;
  }
}

TEST(RouterTest, ReloadKeepsTheListenAddressAndRefusesBadConfigurations) {
  FakeProvider first;
  FakeProvider second;
  Config config;
  config.providers = {makeProvider("a", first.baseURL())};
  RunningRouter router(config);
  Config bad = config;
  bad.listenAddress = "0.0.0.0:1";
  auto refused = router.runtime->reload(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "local API proxy must bind to loopback");
  Config next;
  next.providers = {makeProvider("b", second.baseURL())};
  ASSERT_TRUE(router.runtime->reload(next).has_value());
  EXPECT_EQ(router.runtime->config()->listenAddress, "127.0.0.1:0");
  EXPECT_EQ(call(router.url("/v1/chat/completions"), "POST", kChatBody).status, 200);
  EXPECT_EQ(first.requestCount(), 0u);
  EXPECT_EQ(second.requestCount(), 1u);
}

TEST(RouterTest, ReusesUpstreamConnections) {
  FakeProvider upstream;
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call(router.url("/v1/chat/completions"), "POST", kChatBody).status, 200);
  EXPECT_EQ(upstream.requestCount(), 5u);
  EXPECT_EQ(upstream.connectionCount(), 1u);
}

TEST(RouterTest, AgentGoingAwayEndsTheUpstreamExchange) {
  FakeProvider upstream;
  std::vector<std::string> events(100, "data: tick\n\n");
  upstream.setDefault(sseAnswer(events, 50ms));
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  const int port = std::stoi(router.address.substr(router.address.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(kChatBody.size()) + "\r\n\r\n" + kChatBody;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);
  // The stream would last five seconds; the upstream connection must end
  // long before.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (upstream.activeConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(upstream.activeConnections(), 0u);
}

// Threads of this process whose name starts with `prefix`.
std::size_t threadsNamed(std::string_view prefix) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) ++count;
  }
  return count;
}

TEST(RouterTest, HoldsManyStreamsOnAFixedPoolOfThreads) {
  FakeProvider upstream;
  auto answer = sseAnswer({"data: one\n\n", "data: two\n\n"});
  answer.gate = std::make_shared<orvane::testing::Gate>();
  upstream.setDefault(answer);
  Config config;
  config.providers = {makeProvider("a", upstream.baseURL())};
  RunningRouter router(config);
  const int port = std::stoi(router.address.substr(router.address.rfind(':') + 1));
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Length: " + std::to_string(kChatBody.size()) + "\r\n\r\n" + kChatBody;
  constexpr int kStreams = 64;
  std::vector<int> clients;
  for (int i = 0; i < kStreams; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    clients.push_back(fd);
  }
  // Every stream is open and has its first event while the upstream holds
  // the second.
  for (const int fd : clients) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string seen;
    char buffer[4096];
    while (seen.find("data: one") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0) << seen;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The loop threads, the acceptor and the health loop: never one per
  // connection.
  EXPECT_LE(threadsNamed("apiproxy-"), std::max(1u, std::thread::hardware_concurrency()) + 2);
  answer.gate->open(1);
  for (const int fd : clients) ::close(fd);
}

TEST(RouterTest, AnswersPipelinedRequestsInOrder) {
  Config config;
  auto provider = makeProvider("a", "http://127.0.0.1:9");
  provider.agentId = "agent";
  provider.models = {"m"};
  config.providers = {provider};
  RunningRouter router(config);
  const int port = std::stoi(router.address.substr(router.address.rfind(':') + 1));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string requests = "GET /agents/agent/v1/models HTTP/1.1\r\n" + host + "\r\n" +
                               "GET /agents/agent/v1beta/models HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answers;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto first = answers.find("\"data\"");
  const auto second = answers.find("\"models\"");
  ASSERT_NE(first, std::string::npos) << answers;
  ASSERT_NE(second, std::string::npos) << answers;
  EXPECT_LT(first, second) << answers;
  EXPECT_NE(answers.find("Connection: close"), std::string::npos) << answers;
}

TEST(RouterLifecycleTest, StartsOnLoopbackAddressesAndReportsThePort) {
  for (const std::string address : {"127.0.0.1:0", "localhost:0", "[::1]:0"}) {
    Config config;
    config.listenAddress = address;
    auto runtime = Runtime::create(log::StructuredLogger::discard(), config);
    ASSERT_TRUE(runtime.has_value()) << address;
    auto started = (*runtime)->start(Context::background());
    if (!started && address == "[::1]:0") GTEST_SKIP() << "no IPv6 loopback: " << started.error().message();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_TRUE(started->starts_with(address == "[::1]:0" ? "http://[::1]:" : "http://127.0.0.1:")) << *started;
    EXPECT_NE(started->substr(started->rfind(':') + 1), "0");
    EXPECT_TRUE((*runtime)->close(Context::background()).has_value());
  }
}

TEST(RouterLifecycleTest, WaitCloseAndAFailedStart) {
  Config config;
  config.listenAddress = "127.0.0.1:0";
  auto idle = Runtime::create(std::nullopt, config);
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE((*idle)->wait().has_value());  // never started: at once
  EXPECT_TRUE((*idle)->close(Context::background()).has_value());

  // A context that ends shuts the server down; Wait then reports nothing.
  const auto ctx = Context::withCancel(Context::background());
  auto runtime = Runtime::create(log::StructuredLogger::discard(), config);
  auto address = (*runtime)->start(ctx);
  ASSERT_TRUE(address.has_value());
  ctx.cancel();
  EXPECT_TRUE((*runtime)->wait().has_value());
  EXPECT_TRUE((*runtime)->close(Context::background()).has_value());
  EXPECT_TRUE((*runtime)->close(Context::background()).has_value());

  // The port is taken by a running router.
  FakeProvider holder;
  Config taken;
  taken.listenAddress = "127.0.0.1:" + std::to_string(holder.port());
  auto second = Runtime::create(log::StructuredLogger::discard(), taken);
  auto failed = (*second)->start(Context::background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "listen local API proxy: listen tcp " + taken.listenAddress + ": bind: address already in use");
  EXPECT_TRUE((*second)->close(Context::background()).has_value());
  EXPECT_TRUE((*second)->wait().has_value());
}

}  // namespace
}  // namespace orvane::apiproxy
