#include <gtest/gtest.h>

#include "agent/platformclient/client.h"
#include "common/time_format.h"
#include "support/fake_platform.h"

namespace orvane::platformclient {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::jsonReply;
using testing::RecordedRequest;

const std::string kPath = "/v1/agents/code%2Fx/install-tunnel";
const InstallTunnelRequest kAsk{"install", "dev-1", "linux-x64", "amd64"};

class InstallTunnelTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  std::unique_ptr<Client> client = Client::create(platform.baseURL()).value();
  const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

  void SetUp() override {
    client->setBearerToken(" account-token ");
    client->setClock([this] { return now; });
  }
  void answer(int status, std::string body) {
    platform.route("POST", kPath, [status, body](const RecordedRequest&) { return jsonReply(status, body); });
  }
  std::string in(std::chrono::seconds offset) const { return timefmt::formatRFC3339NanoUTC(now + offset); }
};

TEST_F(InstallTunnelTest, AGrantComesWithTheBearerTokenForThisJob) {
  answer(200, R"({"webSocketUrl":" wss://abcdefghij01234567.tunnel.orvane.app/v1/tunnel ","edgeAddresses":["8.8.8.8"],)"
              R"("edgePolicy":{"prefixes":["8.8.4.0/24"]},"installToken":"itok","expiresAt":")" + in(600s) + R"("})");
  auto grant = client->requestInstallTunnel(Context::background(), " code/x ", kAsk);
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->webSocketUrl, "wss://abcdefghij01234567.tunnel.orvane.app/v1/tunnel");
  EXPECT_EQ(grant->edgeAddresses, std::vector<std::string>{"8.8.8.8"});
  ASSERT_TRUE(grant->edgePolicy);
  EXPECT_EQ(json::marshal(*grant->edgePolicy), R"({"prefixes":["8.8.4.0/24"]})");
  EXPECT_EQ(grant->installToken, "itok");
  const RecordedRequest request = platform.requestsTo(kPath).at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer account-token");
  EXPECT_EQ(json::parse(request.body).value(),
            json::parse(R"({"operation":"install","deviceId":"dev-1","platform":"linux-x64","arch":"amd64"})").value());

  // Edges and an expiry are optional.
  answer(200, R"({"webSocketUrl":"wss://abcdefghij01234567.tunnel.orvane.app/v1/temp_tunnel","installToken":"t"})");
  grant = client->requestInstallTunnel(Context::background(), "code/x", kAsk);
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_TRUE(grant->edgeAddresses.empty());
  EXPECT_FALSE(grant->edgePolicy);
}

TEST_F(InstallTunnelTest, RefusalsAndUnusableAnswers) {
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {403, R"({"error":{"code":"forbidden","message":"no tunnel for this plan"}})",
       R"(platform API forbidden: no tunnel for this plan (HTTP 403) (response: {"error":{"code":"forbidden","message":"no tunnel for this plan"}}))"},
      {200, "", "platform API returned unusable install tunnel access: the answer is empty"},
      {200, R"({"installToken":"t"})", "platform API returned unusable install tunnel access: no worker URL"},
      {200, R"({"webSocketUrl":"wss://w/v1/tunnel","installToken":"  "})",
       "platform API returned unusable install tunnel access: no install token"},
      {200, R"({"webSocketUrl":"wss://w/v1/tunnel","installToken":"t","expiresAt":")" + in(-1s) + R"("})",
       "platform API returned unusable install tunnel access: it expired at " + in(-1s)},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    const auto grant = client->requestInstallTunnel(Context::background(), "code/x", kAsk);
    EXPECT_EQ(grant ? "granted" : grant.error().message(), c.error) << c.body;
  }
  // A malformed answer is a decoding failure that never quotes the answer.
  answer(200, R"({"webSocketUrl":"wss://w/v1/tunnel","installToken":"secret-token-1","expiresAt":"tomorrow"})");
  const auto grant = client->requestInstallTunnel(Context::background(), "code/x", kAsk);
  ASSERT_FALSE(grant);
  EXPECT_TRUE(grant.error().message().starts_with("decode platform API response: ")) << grant.error().message();
  EXPECT_EQ(grant.error().message().find("secret-token-1"), std::string::npos);
}

}  // namespace
}  // namespace orvane::platformclient
