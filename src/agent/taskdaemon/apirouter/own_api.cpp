// Own APIs of the shared routing: a newly entered API and a known one
// listed again, both through one discovery that lists the models, proves
// the protocol and keeps the verified candidate. The network work runs
// without the routing's lock; the lock is taken for the checks before it
// and for the check and store after it.

#include <algorithm>

#include "agent/localstore/account_session.h"
#include "agent/taskdaemon/apirouter/model_listing.h"
#include "agent/taskdaemon/apirouter/protocol_verification.h"
#include "agent/taskdaemon/apirouter/shared_routing.h"
#include "common/ids.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

constexpr const char* kAgentBusy = "此 Agent 正在安装、升级或卸载，请完成后再配置";

std::uint64_t generationOf(const routingplan::RouteTable& table, const std::string& agentId) {
  const auto it = table.routeAPIReset.find(agentId);
  return it == table.routeAPIReset.end() ? 0 : it->second;
}

}  // namespace

Result<json::Value> SharedRouting::verifyRouteAPI(std::string_view agentIdText, routingplan::Candidate candidate) {
  const std::string agentId(agentIdText);
  // Tasks are asked before the lock is taken, never under it.
  const bool busy = !activeTask(agentId).empty();
  std::string account;
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mu_);
    auto session = localstore::readAccountSession(store_);
    if (!session) return fail(session.error());
    account = session->accountId;
    generation = generationOf(table_, agentId);
  }
  if (busy) return fail(kAgentBusy);
  if (account.empty()) return fail("请先登录 Orvane 账号");
  auto id = ids::newHexId();
  if (!id) return fail(id.error());
  candidate.id = "custom:" + *id;
  return discoverRouteAPI(account, agentId, generation, std::move(candidate));
}

Result<json::Value> SharedRouting::refreshRouteCandidate(std::string_view candidateId,
                                                         const routingplan::Plan& plan) {
  if (!activeTask(plan.agentId).empty()) return fail(kAgentBusy);
  std::string account;
  std::uint64_t generation = 0;
  std::optional<routingplan::Candidate> found;
  {
    const std::lock_guard lock(mu_);
    generation = generationOf(table_, plan.agentId);
    auto session = localstore::readAccountSession(store_);
    if (!session) return fail(session.error());
    account = session->accountId;
    auto stored = table_.routePlansLocked(account);
    if (!stored) return fail(stored.error());
    for (const routingplan::Plan& storedPlan : stored->plans) {
      if (storedPlan.agentId != plan.agentId || storedPlan.modelType != plan.modelType) continue;
      for (const routingplan::Candidate& candidate : storedPlan.candidates) {
        if (candidate.id == candidateId && candidate.source == routingplan::kSourceCustom) found = candidate;
      }
    }
    if (!found) {
      const auto verified = table_.routeVerified.find(std::string(candidateId));
      if (verified != table_.routeVerified.end() && verified->second.account == account &&
          verified->second.agentId == plan.agentId) {
        found = verified->second.candidate;
      }
    }
  }
  if (account.empty() || !found) return fail("未找到此 API，请重新连接");
  found->protocol = std::string(routingplan::protocolFor(plan.agentId));
  found->authMode = std::string(routingplan::authModeFor(plan.agentId));
  return discoverRouteAPI(account, plan.agentId, generation, std::move(*found));
}

Result<json::Value> SharedRouting::discoverRouteAPI(const std::string& account, const std::string& agentId,
                                                    std::uint64_t generation, routingplan::Candidate candidate) {
  candidate.source = std::string(routingplan::kSourceCustom);
  candidate.remoteStatus = std::string(routingplan::kStatusReady);
  std::string_view baseUrl = unicode::trimSpace(candidate.baseUrl);
  while (baseUrl.ends_with('/')) baseUrl.remove_suffix(1);
  candidate.baseUrl = std::string(baseUrl);
  candidate.apiKey = std::string(unicode::trimSpace(candidate.apiKey));
  candidate.models.clear();
  if (candidate.name.empty()) candidate.name = "我的 API";
  if (candidate.apiKey.empty()) return fail("请输入 API 密钥");
  if (auto valid = routingplan::validateCandidates({candidate}); !valid) return fail(valid.error());

  auto models = listOwnAPIModels(http_, candidate);
  if (!models) return fail(models.error());
  candidate.models = std::move(*models);
  candidate.hasKey = true;
  if (candidate.models.empty()) return fail("API 异常：没有可用模型");
  if (auto valid = routingplan::validateCandidates({candidate}); !valid) return fail(valid.error());
  auto verified = verifyRouteProtocol(http_, candidate);
  if (!verified) return fail(verified.error());
  candidate.verifiedModel = std::move(*verified);

  // A task that started meanwhile is asked about before the lock; an
  // install that starts after this check resets the agent's generation
  // first, which the check under the lock sees.
  const bool busy = !activeTask(agentId).empty();
  const std::lock_guard lock(mu_);
  if (busy || generationOf(table_, agentId) != generation) {
    return fail("此 Agent 的配置已重置或正在安装，请稍后重新验证");
  }
  auto session = localstore::readAccountSession(store_);
  if (!session) return fail(session.error());
  if (session->accountId != account) return fail("账号已切换");
  const auto now = options_.clock ? options_.clock() : routingplan::Clock::now();
  table_.routeVerified[candidate.id] = routingplan::RouteVerified{account, agentId, candidate, now};
  candidate.apiKey.clear();
  return routingplan::toJson(candidate);
}

}  // namespace orvane::taskdaemon
