#include <gtest/gtest.h>

#include <functional>

#include "agent/routingplan/plan.h"

namespace orvane::routingplan {
namespace {

Candidate platformCandidate(const std::string& id) {
  Candidate c;
  c.id = id;
  c.source = "platform";
  c.platformId = "p1";
  c.groupId = id;
  c.name = "Group " + id;
  c.baseUrl = "https://api.example.com/v1";
  c.protocol = "openai-responses";
  c.models = {"gpt-5"};
  c.remoteStatus = "ready";
  return c;
}

Plan routedPlan() {
  Plan p;
  p.connectionMode = "routed";
  p.agentId = "codex";
  p.modelType = "gpt";
  p.selectionMode = "follow";
  p.candidates = {platformCandidate("g1"), platformCandidate("g2")};
  return p;
}

Plan directPlan() {
  Plan p;
  p.connectionMode = "direct";
  p.directModelType = "claude";
  p.mainModel = "sonnet-4";
  p.agentId = "claude-code";
  p.modelType = "direct";
  p.selectionMode = "manual";
  Candidate own;
  own.id = "custom:0123";
  own.source = "custom";
  own.baseUrl = "http://127.0.0.1:8080/anthropic";
  own.protocol = "anthropic-messages";
  own.verifiedModel = "sonnet-4";
  own.models = {"sonnet-4", "haiku-4"};
  own.remoteStatus = "ready";
  p.candidates = {own};
  return p;
}

struct Case {
  std::string name;
  std::function<Plan()> base;
  std::function<void(Plan&)> change;
  std::string error;  // empty: valid
};

const char* const kMode = "未知 API 配置方式";
const char* const kOneOwnAPI = "手动配置只能使用一个自有 API，不能混用平台渠道";
const char* const kAgentAndType = "Agent 与模型分类不能为空";
const char* const kCandidateId = "候选标识为空或重复";
const char* const kAddress = "API 地址必须是 HTTP(S) 地址且不能含凭据或查询参数";
const char* const kModelName = "模型名称无效";

std::vector<std::string> names(std::size_t n, std::size_t bytes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::to_string(i) + std::string(bytes, 'm'));
  return out;
}

std::vector<Candidate> manyCandidates(std::size_t n) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(platformCandidate("g" + std::to_string(i)));
  return out;
}

TEST(ValidateTest, FirstFailedCheckDecides) {
  const std::vector<Case> cases = {
      {"Routed", routedPlan, [](Plan&) {}, ""},
      {"Direct", directPlan, [](Plan&) {}, ""},
      {"EmptyModeIsRouted", routedPlan, [](Plan& p) { p.connectionMode = ""; }, ""},
      {"CapitalMode", routedPlan, [](Plan& p) { p.connectionMode = "Routed"; }, kMode},
      {"RoutedDirectTypeBeforeCandidates", routedPlan,
       [](Plan& p) {
         p.modelType = "direct";
         p.candidates[0].source = "custom";
       },
       "手动配置模式无效"},
      {"RoutedCustomCandidate", routedPlan, [](Plan& p) { p.candidates[1].source = "custom"; },
       "智能路由仅支持平台渠道，请使用手动配置连接自有 API"},
      {"DirectTwoCandidates", directPlan, [](Plan& p) { p.candidates.push_back(p.candidates[0]); }, kOneOwnAPI},
      {"DirectPlatformCandidate", directPlan, [](Plan& p) { p.candidates[0].source = "platform"; }, kOneOwnAPI},
      {"DirectFollow", directPlan, [](Plan& p) { p.selectionMode = "follow"; }, kOneOwnAPI},
      {"DirectProtocolBeforeVerification", directPlan,
       [](Plan& p) {
         p.agentId = "codex";
         p.candidates[0].protocol = "openai-chat";
         p.candidates[0].verifiedModel = "";
       },
       "API 协议与 Agent 不匹配"},
      {"DirectUnverified", directPlan, [](Plan& p) { p.candidates[0].verifiedModel = ""; }, "请先验证自有 API 协议"},
      {"DirectNoMainModel", directPlan, [](Plan& p) { p.mainModel = ""; }, "请选择模型类型和默认模型"},
      {"DirectNoModelType", directPlan, [](Plan& p) { p.directModelType = ""; }, "请选择模型类型和默认模型"},
      {"DirectUnknownMainModel", directPlan, [](Plan& p) { p.mainModel = "opus-9"; },
       "默认模型不在自有 API 的模型目录中"},
      {"DirectTiers", directPlan, [](Plan& p) { p.claudeTiers = {{"opus", "sonnet-4"}, {"haiku", "haiku-4"}}; }, ""},
      {"DirectCapitalTier", directPlan, [](Plan& p) { p.claudeTiers = {{"Opus", "sonnet-4"}}; },
       "Claude 档位必须使用自有 API 的真实模型名称"},
      {"DirectTierUnknownModel", directPlan, [](Plan& p) { p.claudeTiers = {{"opus", "opus-9"}}; },
       "Claude 档位必须使用自有 API 的真实模型名称"},
      {"AgentId100", routedPlan, [](Plan& p) { p.agentId = std::string(100, 'a'); }, ""},
      {"AgentId101", routedPlan, [](Plan& p) { p.agentId = std::string(101, 'a'); }, kAgentAndType},
      {"AgentIdSlash", routedPlan, [](Plan& p) { p.agentId = "co/dex"; }, kAgentAndType},
      {"AgentIdBackslash", routedPlan, [](Plan& p) { p.agentId = "co\\dex"; }, kAgentAndType},
      {"AgentIdNul", routedPlan, [](Plan& p) { p.agentId = std::string("co\0dex", 6); }, kAgentAndType},
      {"EmptyModelType", routedPlan, [](Plan& p) { p.modelType = ""; }, kAgentAndType},
      {"UnknownSelection", routedPlan, [](Plan& p) { p.selectionMode = "auto"; },
       "渠道选择方式必须是自动跟随或自定义"},
      {"Candidates300", routedPlan, [](Plan& p) { p.candidates = manyCandidates(300); }, ""},
      {"Candidates301", routedPlan, [](Plan& p) { p.candidates = manyCandidates(301); }, "候选数量超过限制"},
      {"PlanErrorBeforeCandidateError", routedPlan,
       [](Plan& p) {
         p.selectionMode = "";
         p.candidates[0].id = "";
       },
       "渠道选择方式必须是自动跟随或自定义"},
      {"NoCandidates", routedPlan, [](Plan& p) { p.candidates.clear(); }, ""},
  };
  for (const Case& c : cases) {
    Plan plan = c.base();
    c.change(plan);
    const Plan before = plan;
    const Status status = plan.validate();
    EXPECT_EQ(status ? "" : status.error().message(), c.error) << c.name;
    EXPECT_EQ(plan, before) << c.name;
  }
}

TEST(ValidateCandidatesTest, EachCandidateCheckedInOrder) {
  const auto base = [] { return routedPlan(); };
  const std::vector<Case> cases = {
      {"Id250", base, [](Plan& p) { p.candidates[0].id = std::string(250, 'i'); }, ""},
      {"Id251", base, [](Plan& p) { p.candidates[0].id = std::string(251, 'i'); }, kCandidateId},
      {"EmptyId", base, [](Plan& p) { p.candidates[1].id = ""; }, kCandidateId},
      {"RepeatedId", base, [](Plan& p) { p.candidates[1].id = "g1"; }, kCandidateId},
      {"UnknownSource", base, [](Plan& p) { p.candidates[0].source = "Platform"; }, "未知候选来源"},
      {"NoPlatformId", base, [](Plan& p) { p.candidates[0].platformId = ""; }, "平台渠道标识缺失"},
      {"NoGroupId", base, [](Plan& p) { p.candidates[0].groupId = ""; }, "平台渠道标识缺失"},
      {"LoopbackWithPortAndPath", base, [](Plan& p) { p.candidates[0].baseUrl = "http://127.0.0.1:9000/api/v1"; }, ""},
      {"UserInfo", base, [](Plan& p) { p.candidates[0].baseUrl = "https://user:pass@api.example.com"; }, kAddress},
      {"Query", base, [](Plan& p) { p.candidates[0].baseUrl = "https://api.example.com/v1?key=x"; }, kAddress},
      {"Fragment", base, [](Plan& p) { p.candidates[0].baseUrl = "https://api.example.com/v1#top"; }, kAddress},
      {"Ftp", base, [](Plan& p) { p.candidates[0].baseUrl = "ftp://api.example.com"; }, kAddress},
      {"NoHost", base, [](Plan& p) { p.candidates[0].baseUrl = "https:///v1"; }, kAddress},
      {"NotAURL", base, [](Plan& p) { p.candidates[0].baseUrl = "api.example.com"; }, kAddress},
      {"UnknownProtocol", base, [](Plan& p) { p.candidates[0].protocol = "openai"; }, "不支持的 API 协议"},
      {"Models10000", base, [](Plan& p) { p.candidates[0].models = names(10000, 1); }, ""},
      {"Models10001", base, [](Plan& p) { p.candidates[0].models = names(10001, 1); }, "模型数量超过限制"},
      {"Name200", base, [](Plan& p) { p.candidates[0].models = {std::string(200, 'm')}; }, ""},
      {"Name201", base, [](Plan& p) { p.candidates[0].models = {std::string(201, 'm')}; }, kModelName},
      {"NameSpaces", base, [](Plan& p) { p.candidates[0].models = {"   "}; }, kModelName},
      {"NameLineFeed", base, [](Plan& p) { p.candidates[0].models = {"gpt\n5"}; }, kModelName},
      {"NameCarriageReturn", base, [](Plan& p) { p.candidates[0].models = {"gpt\r5"}; }, kModelName},
  };
  for (const Case& c : cases) {
    Plan plan = c.base();
    c.change(plan);
    const Status status = validateCandidates(plan.candidates);
    EXPECT_EQ(status ? "" : status.error().message(), c.error) << c.name;
  }
  EXPECT_TRUE(validateCandidates({}));
}

TEST(AgentTablesTest, ProtocolAndAuthModeByAgent) {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"codex", "openai-responses", "bearer"},
      {"chatgpt", "openai-responses", "bearer"},
      {"gemini", "gemini-generate-content", "x-goog-api-key"},
      {"claude-code", "anthropic-messages", "bearer"},
      {"claude-desktop", "anthropic-messages", "bearer"},
      {"deepseek-harness", "anthropic-messages", "x-api-key"},
      {"Codex", "openai-chat", "bearer"},
      {"grok", "openai-chat", "bearer"},
  };
  for (const auto& [agent, protocol, authMode] : rows) {
    EXPECT_EQ(protocolFor(agent), protocol) << agent;
    EXPECT_EQ(authModeFor(agent), authMode) << agent;
  }
}

TEST(SortPlansTest, ByAgentThenModelTypeInByteOrder) {
  const auto keyed = [](std::string agent, std::string type) {
    Plan p;
    p.agentId = std::move(agent);
    p.modelType = std::move(type);
    return p;
  };
  std::vector<Plan> plans = {keyed("codex", "gpt"), keyed("Zed", "b"), keyed("codex", "claude"),
                             keyed("claude-code", "x")};
  sortPlans(plans);
  std::vector<std::string> order;
  for (const Plan& p : plans) order.push_back(p.agentId + "/" + p.modelType);
  EXPECT_EQ(order, (std::vector<std::string>{"Zed/b", "claude-code/x", "codex/claude", "codex/gpt"}));
}

}  // namespace
}  // namespace orvane::routingplan
