// The checks every plan passes before it is prepared, and every own API
// after discovery. The messages reach the page as they are.

#include <algorithm>
#include <set>

#include "agent/net/url.h"
#include "agent/routingplan/plan.h"
#include "common/unicode.h"

namespace orvane::routingplan {
namespace {

constexpr std::size_t kMaxAgentIdBytes = 100;
constexpr std::size_t kMaxCandidates = 300;
constexpr std::size_t kMaxCandidateIdBytes = 250;
constexpr std::size_t kMaxModels = 10000;
constexpr std::size_t kMaxModelNameBytes = 200;

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool validAgentId(std::string_view agentId) {
  return !agentId.empty() && agentId.size() <= kMaxAgentIdBytes &&
         agentId.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// http(s), a host, and nothing that carries credentials or parameters.
bool validBaseUrl(std::string_view text) {
  const auto url = net::parseURL(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return false;
  const auto hash = text.find('#');
  const bool fragment = hash != std::string_view::npos && hash + 1 < text.size();
  return !url->hasUser && url->rawQuery.empty() && !fragment;
}

bool validModelName(std::string_view name) {
  return !unicode::trimSpace(name).empty() && name.size() <= kMaxModelNameBytes &&
         name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Status validateDirect(const Plan& plan) {
  if (plan.modelType != kDirect || plan.selectionMode != kSelectManual || plan.candidates.size() != 1 ||
      plan.candidates[0].source != kSourceCustom) {
    return fail("手动配置只能使用一个自有 API，不能混用平台渠道");
  }
  const Candidate& own = plan.candidates[0];
  if (own.protocol != protocolFor(plan.agentId)) return fail("API 协议与 Agent 不匹配");
  if (own.verifiedModel.empty()) return fail("请先验证自有 API 协议");
  if (plan.directModelType.empty() || plan.mainModel.empty()) return fail("请选择模型类型和默认模型");
  if (!contains(own.models, plan.mainModel)) return fail("默认模型不在自有 API 的模型目录中");
  for (const auto& [tier, model] : plan.claudeTiers) {
    if ((tier != "opus" && tier != "sonnet" && tier != "haiku") || !contains(own.models, model)) {
      return fail("Claude 档位必须使用自有 API 的真实模型名称");
    }
  }
  return {};
}

Status validateRouted(const Plan& plan) {
  if (plan.modelType == kDirect) return fail("手动配置模式无效");
  for (const Candidate& candidate : plan.candidates) {
    if (candidate.source != kSourcePlatform) return fail("智能路由仅支持平台渠道，请使用手动配置连接自有 API");
  }
  return {};
}

}  // namespace

Status Plan::validate() const {
  if (!connectionMode.empty() && connectionMode != kRouted && connectionMode != kDirect) {
    return fail("未知 API 配置方式");
  }
  if (auto status = isDirect() ? validateDirect(*this) : validateRouted(*this); !status) return status;
  if (!validAgentId(agentId) || modelType.empty()) return fail("Agent 与模型分类不能为空");
  if (selectionMode != kSelectFollow && selectionMode != kSelectManual) {
    return fail("渠道选择方式必须是自动跟随或自定义");
  }
  if (candidates.size() > kMaxCandidates) return fail("候选数量超过限制");
  return validateCandidates(candidates);
}

Status validateCandidates(const std::vector<Candidate>& candidates) {
  std::set<std::string_view> seen;
  for (const Candidate& candidate : candidates) {
    if (candidate.id.empty() || candidate.id.size() > kMaxCandidateIdBytes || !seen.insert(candidate.id).second) {
      return fail("候选标识为空或重复");
    }
    if (candidate.source != kSourcePlatform && candidate.source != kSourceCustom) return fail("未知候选来源");
    if (candidate.source == kSourcePlatform && (candidate.platformId.empty() || candidate.groupId.empty())) {
      return fail("平台渠道标识缺失");
    }
    if (!validBaseUrl(candidate.baseUrl)) return fail("API 地址必须是 HTTP(S) 地址且不能含凭据或查询参数");
    const std::string_view protocol = candidate.protocol;
    if (protocol != "openai-chat" && protocol != "openai-responses" && protocol != "anthropic-messages" &&
        protocol != "gemini-generate-content") {
      return fail("不支持的 API 协议");
    }
    if (candidate.models.size() > kMaxModels) return fail("模型数量超过限制");
    if (!std::all_of(candidate.models.begin(), candidate.models.end(), validModelName)) return fail("模型名称无效");
  }
  return {};
}

}  // namespace orvane::routingplan
