// Per-request settings of the HTTP client against a loopback fake server.

#include "agent/net/http_client.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeProvider;

Status fetch(HttpClient& client, const ClientRequest& request) {
  auto response = client.send(request);
  if (!response) return fail(response.error());
  std::string body;
  while (true) {
    auto more = (*response)->read(body);
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

TEST(HttpClientTest, HeaderTimeoutEndsASilentServerEarly) {
  FakeProvider server;
  FakeAnswer slow;
  slow.delay = 3s;
  server.setDefault(slow);
  HttpClient client;
  ClientRequest request;
  request.url = server.baseURL() + "/";
  request.timeout = 0ms;  // no overall limit: the header limit alone ends it
  request.headerTimeout = 200ms;
  const auto started = std::chrono::steady_clock::now();
  const Status done = fetch(client, request);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(errDeadlineExceeded())) << done.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpClientTest, ConnectionsAreReusedUnlessTurnedOffOrClosed) {
  struct Case {
    const char* name;
    bool reuse;
    bool closeBetween;
    std::size_t connections;
  };
  const Case cases[] = {
      {"Reused", true, false, 1},
      {"ReuseOff", false, false, 2},
      {"IdleClosed", true, true, 2},
  };
  for (const Case& c : cases) {
    FakeProvider server;
    HttpClient client;
    ClientRequest request;
    request.url = server.baseURL() + "/";
    request.reuseConnection = c.reuse;
    ASSERT_TRUE(fetch(client, request)) << c.name;
    if (c.closeBetween) client.closeIdleConnections();
    ASSERT_TRUE(fetch(client, request)) << c.name;
    EXPECT_EQ(server.connectionCount(), c.connections) << c.name;
  }
}

}  // namespace
}  // namespace orvane::net
