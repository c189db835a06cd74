#include "agent/platformclient/client.h"

#include <gtest/gtest.h>

#include "common/gofmt.h"
#include "platform/files.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvane::platformclient {
namespace {

using testing::FakePlatform;
using testing::jsonReply;
using testing::PlatformReply;
using testing::RecordedRequest;

std::unique_ptr<Client> clientOf(std::string_view base, net::ClientOptions options = {}) {
  auto client = Client::create(base, std::move(options));
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message());
  return client ? std::move(*client) : nullptr;
}

PlatformRequest get(std::string path) {
  PlatformRequest request;
  request.path = std::move(path);
  return request;
}

TEST(ClientCreate, BaseURLRules) {
  struct Case {
    std::string given;
    std::string base;   // the accepted base, or
    std::string error;  // the refusal
  };
  const Case cases[] = {
      {"  https://platform.example/api///  ", "https://platform.example/api", ""},
      {"https://platform.example", "https://platform.example", ""},
      {"https://platform.example/?", "https://platform.example", ""},
      {"HTTPS://platform.example:8443/v", "https://platform.example:8443/v", ""},
      {"http://127.0.0.1", "http://127.0.0.1", ""},
      {"http://127.0.0.1:9000/x", "http://127.0.0.1:9000/x", ""},
      {"http://127.8.9.1:9000", "http://127.8.9.1:9000", ""},
      {"http://[::1]:9000", "http://[::1]:9000", ""},
      {"http://LOCALHOST:9000", "http://LOCALHOST:9000", ""},
      {"http://192.168.1.5", "", "platform API URL must use HTTPS"},
      {"http://localhost.example.com", "", "platform API URL must use HTTPS"},
      {"ftp://platform.example", "", "platform API URL must use HTTPS"},
      {"https://user:pw@platform.example", "", "platform API URL is invalid"},
      {"https://platform.example/?a=1", "", "platform API URL is invalid"},
      {"https://platform.example/#top", "", "platform API URL is invalid"},
      {"/v1", "", "platform API URL is invalid"},
      {"https://", "", "platform API URL is invalid"},
      {"", "", "platform API URL is invalid"},
  };
  for (const Case& c : cases) {
    auto client = Client::create(c.given);
    if (c.error.empty()) {
      ASSERT_TRUE(client.has_value()) << c.given << ": " << client.error().message();
      EXPECT_EQ((*client)->baseUrl(), c.base) << c.given;
    } else {
      ASSERT_FALSE(client.has_value()) << c.given;
      EXPECT_EQ(client.error().message(), c.error) << c.given;
    }
  }
}

TEST(ClientRequest, JoinsThePathAndSetsTheHeaders) {
  FakePlatform platform;
  platform.route("POST", "/api/v1/things", [](const RecordedRequest&) { return jsonReply(200, R"({"ok":true})"); });
  platform.route("GET", "/api/v1/agents/catalog", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
  auto client = clientOf("  " + platform.baseURL() + "/api///  ");

  PlatformRequest post;
  post.method = "POST";
  post.path = "/v1/things?b=2&a=1";
  post.bearer = "tok";
  post.body = json::Value{{"x", "<y>"}};
  post.headers = {{"x-extra-thing", "v1"}, {"X-Extra-Thing", "v2"}, {"  ", "blank name"}, {"X-Empty", ""}};
  auto answer = client->doJSONResponse(Context::background(), post);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answer, (json::Value{{"ok", true}}));

  ASSERT_TRUE(client->doJSONResponse(Context::background(), get("/v1/agents/catalog")).has_value());

  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/things?b=2&a=1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].headerCount("X-Extra-Thing"), 1u);
  EXPECT_EQ(requests[0].header("X-Extra-Thing"), "v2");
  EXPECT_FALSE(requests[0].hasHeader("X-Empty"));
  EXPECT_EQ(requests[0].body, R"({"x":"\u003cy\u003e"})");
  EXPECT_FALSE(requests[1].hasHeader("Authorization"));
  EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
}

TEST(ClientRequest, AnswersAndTheirOutcomes) {
  const std::string longBody = "line one\r\nline two\n" + std::string(5000, 'x');
  struct Case {
    std::string name;
    PlatformReply reply;
    std::string result;  // the decoded answer's JSON, or
    std::string error;   // the error text
    int status = 0;      // the APIError's status, when there is one
  };
  auto reply = [](int status, std::string body) { return jsonReply(status, std::move(body)); };
  const Case cases[] = {
      {"object", reply(200, R"({"a":1})"), R"({"a":1})", "", 0},
      {"empty 2xx", reply(201, "  \n "), "null", "", 0},
      {"204 with a body", reply(204, R"({"a":1})"), "null", "", 0},
      {"not JSON", reply(200, "{oops"), "",
       "decode platform API response: invalid character 'o' looking for beginning of object key string", 0},
      {"platform error", testing::errorReply(403, "forbidden", "no access"), "",
       R"(platform API forbidden: no access (HTTP 403) (response: {"error":{"code":"forbidden","message":"no access"}}))",
       403},
      {"plain-text error", reply(500, "upstream down"), "",
       "platform API invalid_response: platform API returned a non-JSON error response (HTTP 500) (response: "
       "upstream down)",
       500},
      {"error without code or message", reply(502, R"({"error":{}})"), "",
       "platform API invalid_response: platform API returned a non-JSON error response (HTTP 502) (response: "
       R"({"error":{}}))",
       502},
      {"empty error body", reply(503, ""), "",
       "platform API invalid_response: platform API returned a non-JSON error response (HTTP 503)", 503},
      {"304 without a header sink", reply(304, ""), "",
       "platform API invalid_response: platform API returned a non-JSON error response (HTTP 304)", 304},
      {"long error body", reply(500, longBody), "",
       "platform API invalid_response: platform API returned a non-JSON error response (HTTP 500) (response: "
       "line one  line two " +
           std::string(2000 - 19, 'x') + "...)",
       500},
  };
  FakePlatform platform;
  auto client = clientOf(platform.baseURL());
  for (const Case& c : cases) {
    platform.route("GET", "/v1/answer", [&](const RecordedRequest&) { return c.reply; });
    auto answer = client->doJSONResponse(Context::background(), get("/v1/answer"));
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
      EXPECT_EQ(json::marshal(*answer), c.result) << c.name;
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().message(), c.error) << c.name;
    const APIError* detail = answer.error().as<APIError>();
    if (c.status == 0) {
      EXPECT_EQ(detail, nullptr) << c.name;
    } else {
      ASSERT_NE(detail, nullptr) << c.name;
      EXPECT_EQ(detail->statusCode, c.status) << c.name;
    }
  }
}

TEST(ClientRequest, NotModifiedOnlyWithAHeaderSink) {
  FakePlatform platform;
  platform.publish("/v1/doc", R"({"v":1})", "\"t1\"");
  auto client = clientOf(platform.baseURL());
  PlatformRequest request = get("/v1/doc");
  request.headers = {{"If-None-Match", "W/\"t1\""}};
  net::Headers headers;
  request.headerSink = &headers;
  auto answer = client->doJSONResponse(Context::background(), request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is(errNotModified()));
  EXPECT_EQ(answer.error().message(), "runtime library not modified");
  EXPECT_EQ(headers.get("ETag"), "\"t1\"");
}

TEST(ClientRequest, BodiesBeyondTheLimitAreCut) {
  FakePlatform platform;
  // A valid document just over the limit no longer decodes once cut.
  const std::string big = R"({"pad":")" + std::string(kMaxResponseBytes, 'p') + R"("})";
  platform.route("GET", "/v1/big", [&](const RecordedRequest&) { return jsonReply(200, big); });
  auto client = clientOf(platform.baseURL());
  auto answer = client->doJSONResponse(Context::background(), get("/v1/big"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "decode platform API response: unexpected end of JSON input");
}

TEST(ClientRequest, TransportFailuresAndCancellationComeBackUnchanged) {
  auto offline = clientOf("http://127.0.0.1:" + std::to_string(testing::closedPort()));
  auto refused = offline->doJSONResponse(Context::background(), get("/v1/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().as<APIError>(), nullptr);

  FakePlatform platform;
  auto client = clientOf(platform.baseURL());
  const Context canceled = Context::withCancel(Context::background());
  canceled.cancel();
  auto answer = client->doJSONResponse(canceled, get("/v1/x"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is(errCanceled())) << answer.error().message();
}

TEST(ClientRequest, HttpsWithTheTestAuthorityAndRedirects) {
  FakePlatform secure({.tls = true});
  FakePlatform other;  // another origin
  FakePlatform otherSecure({.tls = true});
  secure.route("GET", "/v1/ok", [](const RecordedRequest&) { return jsonReply(200, R"({"ok":1})"); });
  const auto redirectTo = [](std::string location) {
    return [location](const RecordedRequest&) {
      PlatformReply reply = jsonReply(302, "");
      reply.headers.emplace_back("Location", location);
      return reply;
    };
  };
  secure.route("GET", "/v1/same", redirectTo("/v1/ok"));
  secure.route("GET", "/v1/away", redirectTo(otherSecure.baseURL() + "/v1/landed"));
  secure.route("GET", "/v1/downgrade", redirectTo(other.baseURL() + "/v1/landed"));
  otherSecure.route("GET", "/v1/landed", [](const RecordedRequest&) { return jsonReply(200, R"({"landed":1})"); });
  other.route("GET", "/v1/landed", [](const RecordedRequest&) { return jsonReply(200, R"({"landed":1})"); });

  // Without the authority the certificate is refused.
  auto untrusting = clientOf(secure.baseURL());
  PlatformRequest ok = get("/v1/ok");
  ASSERT_FALSE(untrusting->doJSONResponse(Context::background(), ok).has_value());
  EXPECT_TRUE(secure.requests().empty());

  auto client = clientOf(secure.baseURL(), {.caBundle = secure.caFile()});
  ok.bearer = "tok";
  ASSERT_TRUE(client->doJSONResponse(Context::background(), ok).has_value());

  PlatformRequest same = get("/v1/same");
  same.bearer = "tok";
  ASSERT_TRUE(client->doJSONResponse(Context::background(), same).has_value());
  EXPECT_EQ(secure.requests().back().header("Authorization"), "Bearer tok");

  // Both fakes' authorities differ: trust them both through one bundle.
  const testing::TempDir dir;
  {
    std::string bundle = platform::readFile(secure.caFile()).value() + platform::readFile(otherSecure.caFile()).value();
    ASSERT_TRUE(platform::writeFileAtomic(dir / "bundle.pem", bundle).has_value());
  }
  auto both = clientOf(secure.baseURL(), {.caBundle = dir / "bundle.pem"});
  PlatformRequest away = get("/v1/away");
  away.bearer = "tok";
  auto landed = both->doJSONResponse(Context::background(), away);
  ASSERT_TRUE(landed.has_value()) << landed.error().message();
  ASSERT_EQ(otherSecure.requests().size(), 1u);
  EXPECT_FALSE(otherSecure.requests()[0].hasHeader("Authorization"));

  PlatformRequest downgrade = get("/v1/downgrade");
  downgrade.bearer = "tok";
  ASSERT_FALSE(both->doJSONResponse(Context::background(), downgrade).has_value());
  EXPECT_TRUE(other.requests().empty());
}

TEST(ClientRequest, LogsWhenALoggerIsAttached) {
  FakePlatform platform;
  platform.route("GET", "/base/v1/x", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
  std::vector<std::string> records;
  auto client = clientOf(platform.baseURL() + "/base");
  client->setLogger(log::StructuredLogger([&](std::string_view record) -> Status {
    records.emplace_back(record);
    return {};
  }));
  ASSERT_TRUE(client->doJSONResponse(Context::background(), get("/v1/x?secret=1")).has_value());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(R"("msg":"platform request started","method":"GET","host":"127.0.0.1","path":"/base/v1/x")"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find(R"("msg":"platform request completed")"), std::string::npos);
  EXPECT_NE(records[1].find(R"("status":200,"durationMs":)"), std::string::npos) << records[1];
  EXPECT_EQ(records[1].find("secret"), std::string::npos);
}

}  // namespace
}  // namespace orvane::platformclient
