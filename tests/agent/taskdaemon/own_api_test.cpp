// Own APIs through the daemon's shared routing: a new API verified and kept
// with its key, a known one listed again, and the checks that make a
// discovery store nothing (signed out, busy agent, reset or account change
// while it ran).

#include <gtest/gtest.h>

#include "shared_routing_fixture.h"

namespace orvane::taskdaemon {
namespace {

using namespace routing_fixture;
using orvane::testing::FakeAnswer;
using orvane::testing::FakeProvider;
using orvane::testing::jsonAnswer;
using orvane::testing::RecordedRequest;

constexpr const char* kChatOK = R"({"object":"chat.completion","choices":[{"message":{"content":"OK"}}]})";

// An OpenAI-style own API; `onList` runs while the model list is asked for.
void serveOwnAPI(FakeProvider& api, std::vector<std::string> models, std::function<void()> onList = {}) {
  api.setHandler([models = std::move(models), onList = std::move(onList)](const RecordedRequest& request) {
    if (request.path == "/v1/models") {
      if (onList) onList();
      json::Value data = json::Value::array();
      for (const auto& id : models) data.push_back({{"id", id}});
      return jsonAnswer(200, json::marshal(json::Value{{"data", data}}));
    }
    if (request.path == "/v1/chat/completions") return jsonAnswer(200, kChatOK);
    return jsonAnswer(404, "{}");
  });
}

routingplan::Candidate entered(const std::string& baseUrl, const std::string& key = "sk-own") {
  routingplan::Candidate c;
  c.id = "chosen-by-page";
  c.baseUrl = baseUrl;
  c.apiKey = key;
  c.protocol = "openai-chat";
  c.authMode = "bearer";
  return c;
}

std::map<std::string, routingplan::RouteVerified> verifiedOf(SharedRouting& routing) {
  return routing.withRoutes([](routingplan::RouteTable& t) { return t.routeVerified; });
}

class OwnAPITest : public SharedRoutingTest {
 protected:
  void signIn() { seedAccount({}, {}); }
};

TEST_F(OwnAPITest, AVerifiedAPIIsKeptWithItsKeyAndRepliedWithout) {
  FakeProvider api;
  serveOwnAPI(api, {"m1", "m2", "m1"});
  signIn();
  open();
  auto reply = routing->verifyRouteAPI("qwen", entered("  " + api.baseURL() + "/ ", "  sk-own \t"));
  ASSERT_TRUE(reply) << reply.error().message();
  const std::string id = reply->value("id", "");
  ASSERT_TRUE(id.starts_with("custom:"));
  EXPECT_EQ(id.size(), 7u + 32u);
  EXPECT_FALSE(reply->contains("apiKey"));
  EXPECT_EQ(reply->value("hasKey", false), true);
  EXPECT_EQ(reply->value("name", ""), "我的 API");
  EXPECT_EQ(reply->value("baseUrl", ""), api.baseURL());
  EXPECT_EQ(reply->value("source", ""), "custom");
  EXPECT_EQ(reply->value("remoteStatus", ""), "ready");
  EXPECT_EQ(reply->value("verifiedModel", ""), "m1");
  EXPECT_EQ(reply->at("models"), json::Value::array({"m1", "m2"}));
  for (const RecordedRequest& request : api.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer sk-own");

  const auto verified = verifiedOf(*routing);
  ASSERT_EQ(verified.size(), 1u);
  const auto& kept = verified.at(id);
  EXPECT_EQ(kept.account, "acc");
  EXPECT_EQ(kept.agentId, "qwen");
  EXPECT_EQ(kept.candidate.apiKey, "sk-own");
  EXPECT_EQ(kept.candidate.verifiedModel, "m1");
}

TEST_F(OwnAPITest, RefusalsBeforeAndDuringDiscoveryStoreNothing) {
  FakeProvider api, empty, failing;
  serveOwnAPI(api, {"m1"});
  serveOwnAPI(empty, {});
  failing.setDefault(jsonAnswer(401, R"({"error":"bad key"})"));
  signIn();
  open();
  const std::vector<std::pair<routingplan::Candidate, std::string>> cases = {
      {entered(api.baseURL(), "   "), "请输入 API 密钥"},
      {entered(empty.baseURL()), "API 异常：没有可用模型"},
      {entered(failing.baseURL()), "API 异常：模型目录返回 401"},
      {entered("ftp://api.test"), "API 地址必须是 HTTP(S) 地址且不能含凭据或查询参数"},
  };
  for (const auto& [candidate, error] : cases) {
    auto reply = routing->verifyRouteAPI("qwen", candidate);
    ASSERT_FALSE(reply) << candidate.baseUrl;
    EXPECT_EQ(reply.error().message(), error);
  }

  routing->bindActiveTasks([](std::string_view agent) { return agent == "qwen" ? "task-1" : ""; });
  EXPECT_EQ(routing->verifyRouteAPI("qwen", entered(api.baseURL())).error().message(),
            "此 Agent 正在安装、升级或卸载，请完成后再配置");
  routingplan::Plan plan;
  plan.agentId = "qwen";
  plan.modelType = "direct";
  EXPECT_EQ(routing->refreshRouteCandidate("custom:x", plan).error().message(),
            "此 Agent 正在安装、升级或卸载，请完成后再配置");
  EXPECT_EQ(api.requestCount(), 0u);
  EXPECT_TRUE(verifiedOf(*routing).empty());
}

TEST_F(OwnAPITest, NobodySignedIn) {
  FakeProvider api;
  serveOwnAPI(api, {"m1"});
  open();
  EXPECT_EQ(routing->verifyRouteAPI("qwen", entered(api.baseURL())).error().message(), "请先登录 Orvane 账号");
  EXPECT_EQ(api.requestCount(), 0u);
}

TEST_F(OwnAPITest, AResetOrAccountChangeWhileListingDiscardsTheResult) {
  FakeProvider resetting, switching;
  signIn();
  open();
  serveOwnAPI(resetting, {"m1"}, [this] { ASSERT_TRUE(routing->resetAgentAPI(Context::background(), "qwen")); });
  serveOwnAPI(switching, {"m1"}, [this] {
    ASSERT_TRUE(routing->putRoutingState("account_auth_session", R"({"accountId":"other","accessToken":"t2"})"));
  });
  EXPECT_EQ(routing->verifyRouteAPI("qwen", entered(resetting.baseURL())).error().message(),
            "此 Agent 的配置已重置或正在安装，请稍后重新验证");
  EXPECT_EQ(routing->verifyRouteAPI("qwen", entered(switching.baseURL())).error().message(), "账号已切换");
  EXPECT_TRUE(verifiedOf(*routing).empty());
}

TEST_F(OwnAPITest, RefreshFindsCommittedThenVerifiedCandidatesOfTheSameAgent) {
  FakeProvider api;
  serveOwnAPI(api, {"m1", "m2"});
  routingplan::Candidate stored = entered(api.baseURL());
  stored.id = "custom:stored";
  stored.source = "custom";
  stored.protocol = "anthropic-messages";  // the agent's protocol wins
  stored.models = {"old"};
  stored.verifiedModel = "old";
  stored.remoteStatus = "ready";
  stored.hasKey = true;
  routingplan::Plan direct;
  direct.connectionMode = "direct";
  direct.agentId = "qwen";
  direct.modelType = "direct";
  direct.selectionMode = "manual";
  direct.directModelType = "gpt";
  direct.mainModel = "old";
  direct.candidates = {stored};
  seedAccount({direct}, {{"qwen", "direct"}});
  open();

  routingplan::Plan asked;
  asked.agentId = "qwen";
  asked.modelType = "direct";
  auto refreshed = routing->refreshRouteCandidate("custom:stored", asked);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->value("id", ""), "custom:stored");
  EXPECT_EQ(refreshed->value("protocol", ""), "openai-chat");
  EXPECT_EQ(refreshed->at("models"), json::Value::array({"m1", "m2"}));
  EXPECT_FALSE(refreshed->contains("apiKey"));
  EXPECT_EQ(verifiedOf(*routing).at("custom:stored").candidate.apiKey, "sk-own");

  // A verified API of another agent, or one the daemon never saw, is not found.
  auto fresh = routing->verifyRouteAPI("kimi", entered(api.baseURL()));
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(routing->refreshRouteCandidate(fresh->value("id", ""), asked).error().message(), "未找到此 API，请重新连接");
  EXPECT_EQ(routing->refreshRouteCandidate("custom:unknown", asked).error().message(), "未找到此 API，请重新连接");
  asked.agentId = "kimi";
  EXPECT_TRUE(routing->refreshRouteCandidate(fresh->value("id", ""), asked));
}

TEST_F(OwnAPITest, DelegatedActionsThroughTheDaemon) {
  FakeProvider gemini;
  gemini.setHandler([](const RecordedRequest& request) {
    if (request.path == "/v1beta/models") return jsonAnswer(200, R"({"models":[{"name":"models/g"}]})");
    if (request.path == "/v1beta/models/g:generateContent") return jsonAnswer(200, R"({"candidates":[{}]})");
    return jsonAnswer(404, "{}");
  });
  signIn();
  open();
  // The agent's protocol and credential header win over what was sent.
  routingplan::Candidate sent = entered(gemini.baseURL());
  Response reply = ask({{"action", "routing_verify"},
                        {"value", {{"plan", {{"agentId", "gemini"}}}, {"candidate", routingplan::toJson(sent)}}}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value->value("protocol", ""), "gemini-generate-content");
  EXPECT_EQ(reply.value->value("authMode", ""), "x-goog-api-key");
  EXPECT_EQ(reply.value->value("verifiedModel", ""), "g");
  for (const RecordedRequest& request : gemini.requests()) {
    EXPECT_EQ(request.header("x-goog-api-key"), "sk-own");
    EXPECT_FALSE(request.hasHeader("Authorization"));
  }

  reply = ask({{"action", "routing_verify"}, {"value", {{"candidate", routingplan::toJson(sent)}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "请选择要配置的 Agent");

  FakeProvider platform;
  platform.setDefault(jsonAnswer(200, R"({"items":[]})"));
  reply = ask({{"action", "routing_refresh_types"}, {"value", {{"apiUrl", platform.baseURL()}}}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(json::marshal(*reply.value), R"({"items":[]})");
}

}  // namespace
}  // namespace orvane::taskdaemon
