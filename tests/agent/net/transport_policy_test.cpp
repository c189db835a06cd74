#include "agent/net/transport_policy.h"

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "agent/net/http_client.h"
#include "support/fake_provider.h"
#include "support/tls_server.h"

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeProvider;
using testing::TlsServer;

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

Result<std::string> fetch(HttpClient& client, ClientRequest request, int* status = nullptr) {
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (status != nullptr) *status = (*response)->status();
  std::string body;
  while (true) {
    auto more = (*response)->read(body);
    if (!more) return fail(more.error());
    if (!*more) return body;
  }
}

ClientRequest get(std::string url) {
  ClientRequest request;
  request.url = std::move(url);
  request.timeout = 10s;
  return request;
}

TEST(TransportPolicy, HttpsReachesAServerOfTheTrustedAuthority) {
  TlsServer server{std::string(kOk)};
  HttpClient client(ClientOptions{.caBundle = server.caFile()});
  int status = 0;
  const auto body = fetch(client, get(server.baseURL() + "/v1/models"), &status);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(*body, "ok");
  ASSERT_EQ(server.requestHeads().size(), 1u);
  EXPECT_TRUE(server.requestHeads()[0].starts_with("GET /v1/models HTTP/1.1\r\n"));
}

TEST(TransportPolicy, CertificatesAndHostNamesAreVerified) {
  TlsServer server{std::string(kOk)};
  HttpClient systemAuthorities;
  const auto untrusted = fetch(systemAuthorities, get(server.baseURL() + "/"));
  EXPECT_FALSE(untrusted) << "a certificate of an unknown authority was accepted";

  HttpClient trusting(ClientOptions{.caBundle = server.caFile()});
  // The certificate names localhost, not the address.
  const auto wrongName = fetch(trusting, get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  EXPECT_FALSE(wrongName) << "a certificate for another host name was accepted";
  EXPECT_TRUE(server.requestHeads().empty());
}

TEST(TransportPolicy, PlainHttpGoesOnlyToLoopbackHosts) {
  HttpClient client;
  const struct {
    std::string url;
    std::string error;
  } refused[] = {
      {"http://example.com/x", R"(GET "http://example.com/x": refusing plain http to example.com: only https may leave this machine)"},
      {"http://10.0.0.1:8080/", R"(GET "http://10.0.0.1:8080/": refusing plain http to 10.0.0.1: only https may leave this machine)"},
      {"http://[2001:db8::1]/", R"(GET "http://[2001:db8::1]/": refusing plain http to 2001:db8::1: only https may leave this machine)"},
      {"ftp://localhost/file", R"(GET "ftp://localhost/file": unsupported protocol scheme "ftp")"},
  };
  for (const auto& c : refused) {
    const auto result = fetch(client, get(c.url));
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().message(), c.error);
  }

  FakeProvider provider;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const auto body = fetch(client, get("http://" + host + ":" + std::to_string(provider.port()) + "/v1"));
    EXPECT_TRUE(body) << host << ": " << body.error().message();
  }
}

TEST(TransportPolicy, ARedirectToAnotherOriginCarriesNoCredentials) {
  FakeProvider landing;
  FakeProvider origin;
  const std::string elsewhere = "http://localhost:" + std::to_string(landing.port()) + "/landed";
  origin.setHandler([&](const testing::RecordedRequest& r) {
    FakeAnswer answer = testing::jsonAnswer(302, "");
    answer.headers.emplace_back("Location", r.path == "/same" ? "/again" : elsewhere);
    if (r.path == "/again") answer = testing::jsonAnswer(200, "{}");
    return answer;
  });

  const auto withSecrets = [&](std::string path) {
    ClientRequest request = get(origin.baseURL() + path);
    request.method = "POST";
    request.body = "{}";
    request.followRedirects = true;
    request.headers.set("Authorization", "Bearer secret");
    request.headers.set("X-Api-Key", "secret");
    request.headers.set("Cookie", "session=secret");
    request.headers.set("X-Tenant-Token", "secret");
    request.headers.set("X-Trace", "kept");
    request.credentialHeaders = {"x-tenant-token"};
    return request;
  };

  HttpClient client;
  ASSERT_TRUE(fetch(client, withSecrets("/away")));
  ASSERT_EQ(landing.requests().size(), 1u);
  const testing::RecordedRequest landed = landing.requests()[0];
  EXPECT_EQ(landed.path, "/landed");
  EXPECT_EQ(landed.method, "GET");  // a 302 after a POST asks again with GET
  for (const char* secret : {"Authorization", "X-Api-Key", "Cookie", "X-Tenant-Token"})
    EXPECT_FALSE(landed.hasHeader(secret)) << secret << " followed the redirect to another host";
  EXPECT_EQ(landed.header("X-Trace"), "kept");

  ASSERT_TRUE(fetch(client, withSecrets("/same")));
  const auto requests = origin.requests();
  ASSERT_EQ(requests.back().path, "/again");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer secret");
  EXPECT_EQ(requests.back().header("X-Tenant-Token"), "secret");
}

TEST(TransportPolicy, HttpsNeverRedirectsToPlainHttpElsewhere) {
  TlsServer server("HTTP/1.1 302 Found\r\nLocation: http://example.com/down\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
  HttpClient client(ClientOptions{.caBundle = server.caFile()});
  ClientRequest request = get(server.baseURL() + "/up");
  request.followRedirects = true;
  const auto result = fetch(client, request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            R"(GET "http://example.com/down": refusing plain http to example.com: only https may leave this machine)");
}

TEST(TransportPolicy, LoopbackIsNeverReachedThroughAnEnvironmentProxy) {
  FakeProvider provider;
  // A proxy that refuses every connection: a request sent through it fails.
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(testing::closedPort());
  ::setenv("http_proxy", deadProxy.c_str(), 1);
  ::setenv("HTTPS_PROXY", deadProxy.c_str(), 1);
  HttpClient client;
  const auto body = fetch(client, get(provider.baseURL() + "/v1"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_TRUE(body) << body.error().message();
  EXPECT_EQ(provider.requestCount(), 1u);
}

TEST(HttpClient, ContextEndAndTimeLimitEndTheExchange) {
  FakeProvider provider;
  FakeAnswer slow = testing::jsonAnswer(200, "{}");
  slow.delay = 5s;
  provider.setDefault(slow);
  HttpClient client;

  ClientRequest cancelled = get(provider.baseURL() + "/slow");
  cancelled.ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancelled.ctx.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = client.send(cancelled);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(errCanceled())) << result.error().message();

  ClientRequest limited = get(provider.baseURL() + "/slow");
  limited.timeout = 100ms;
  const auto late = client.send(limited);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(errDeadlineExceeded())) << late.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

}  // namespace
}  // namespace orvane::net
