#include "agent/routingplan/provider_merge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/crypto.h"

namespace orvane::routingplan {
namespace {

using Names = std::vector<std::string>;

apiproxy::Provider provider(const std::string& id, const std::string& baseUrl, std::int64_t priority, Names models) {
  apiproxy::Provider p;
  p.id = id;
  p.baseUrl = baseUrl;
  p.apiKey = "k";
  p.protocol = "openai-chat";
  p.enabled = true;
  p.priority = priority;
  p.models = std::move(models);
  return p;
}

std::string shortIdentity(apiproxy::Provider p, const std::string& agent) {
  p.agentId = agent;
  return shortProviderIdentity(providerIdentity(p));
}

TEST(MergeProvidersTest, FoldsOneIdentityPerAgentAndSeparatesCollidingIds) {
  const auto shared = provider("x", "https://a.example.com/v1", 2, {"m1"});
  const auto dupOne = provider("dup", "https://one.example.com", 0, {"m"});
  const auto dupTwo = provider("dup", "https://two.example.com", 0, {"m"});
  const ProviderLists lists = {
      // Two providers of one agent that differ in models and priority fold;
      // the trailing "/" does not make another upstream.
      {"codex",
       {provider("x", "https://a.example.com/v1/", 3, {"m1", "m2", "m1"}), shared,
        provider("x", "https://a.example.com/v1", 1, {"m2", "m3"}), dupOne, dupTwo}},
      // The same provider for another agent stays its own.
      {"claude-code", {shared}},
  };
  const auto merged = mergeProviders(lists);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& p : merged) got.emplace_back(p.agentId + "/" + p.id, p.priority);

  std::vector<std::pair<std::string, std::int64_t>> want = {
      {"codex/dup-" + shortIdentity(dupOne, "codex"), 0},
      {"codex/dup-" + shortIdentity(dupTwo, "codex"), 0},
      {"codex/x-" + shortIdentity(shared, "codex"), 1},
      {"claude-code/x-" + shortIdentity(shared, "claude-code"), 2},
  };
  std::sort(want.begin(), want.begin() + 2, [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(got, want);
  const auto& folded = merged.at(2);
  EXPECT_EQ(folded.models, (Names{"m1", "m2", "m3"}));
  EXPECT_EQ(folded.baseUrl, "https://a.example.com/v1/");  // the first one's fields stay
}

TEST(ProviderIdentityTest, NormalisesWhatDoesNotChangeTheUpstream) {
  apiproxy::Provider p = provider("x", "  HTTP://api.example.com/v1//  ", 0, {"m"});
  p.agentId = "codex";
  p.authMode = " Bearer ";
  p.headers = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(providerIdentity(p),
            R"({"agentId":"codex","id":"x","baseUrl":"http://api.example.com/v1","protocol":"openai-chat",)"
            R"("requestProtocol":"","apiKey":"k","model":"","enabled":true,"forceModel":false,"authMode":"bearer",)"
            R"("authName":"","headers":{"a":"1","b":"2"},"query":null})");
  // A per-request provider's protocol and model do not count.
  p.authMode = "request";
  p.model = "m";
  apiproxy::Provider other = p;
  other.protocol = "anthropic-messages";
  other.model = "n";
  EXPECT_EQ(providerIdentity(p), providerIdentity(other));
  EXPECT_EQ(shortProviderIdentity("x"), crypto::sha256Hex("x").substr(0, 8));
}

}  // namespace
}  // namespace orvane::routingplan
