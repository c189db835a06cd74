// The route configuration transaction of one agent and the routing views
// around it: prepare records a checked plan under a token, commit stores it
// and reloads the shared router, finish or rollback end the transaction;
// snapshot and ack_restart read and touch the stored plans. Each action runs
// wholly under the routing's lock, so the store and the router never
// disagree between two actions.

#include <algorithm>
#include <map>

#include "agent/apiproxy/router.h"
#include "agent/localstore/account_session.h"
#include "agent/localstore/store.h"
#include "agent/taskdaemon/apirouter/route_status.h"
#include "agent/taskdaemon/apirouter/shared_routing.h"
#include "common/ids.h"
#include "common/time_format.h"

namespace orvane::taskdaemon {
namespace {

using routingplan::Candidate;
using routingplan::Plan;
using routingplan::RoutePending;

constexpr const char* kAgentBusy = "此 Agent 正在安装、升级或卸载，请完成后再配置";
constexpr const char* kTransactionGone = "配置事务已过期或账号已切换";

// Keys never leave the daemon: the reply says whether there is one.
Candidate publicCandidate(Candidate candidate) {
  candidate.hasKey = !candidate.apiKey.empty();
  candidate.apiKey.clear();
  candidate.secretRef.clear();
  return candidate;
}

json::Value publicPlan(Plan plan) {
  for (Candidate& candidate : plan.candidates) candidate = publicCandidate(std::move(candidate));
  plan.script.clear();
  return routingplan::toJson(plan);
}

json::Value ok() { return json::Value{{"ok", true}}; }

// The category of `key`; a zero one, not enabled, when the catalog lacks it.
modelcatalog::Type categoryOf(const routingplan::RoutingCatalog& catalog, std::string_view key) {
  const auto found = std::find_if(catalog.modelTypes.begin(), catalog.modelTypes.end(),
                                  [&](const modelcatalog::Type& type) { return type.key == key; });
  if (found != catalog.modelTypes.end()) return *found;
  modelcatalog::Type missing;
  missing.key = std::string(key);
  return missing;
}

Plan reconciled(const Plan& plan, const modelcatalog::Type& category, const routingplan::RoutingCatalog& catalog) {
  return plan.reconcile(category, routingplan::catalogCandidates(plan.modelType, catalog));
}

bool isActive(const Plan& plan, const routingplan::ActiveMap& active) {
  const auto entry = active.find(plan.agentId);
  return entry != active.end() && entry->second == plan.modelType;
}

// The pending record of the token when it belongs to `account`.
Result<std::shared_ptr<RoutePending>> pendingOf(routingplan::RouteTable& table, const std::string& token,
                                                const std::string& account) {
  const auto found = table.routePending.find(token);
  if (found == table.routePending.end() || found->second->account != account) return fail(kTransactionGone);
  return found->second;
}

}  // namespace

// What the common steps give every locked action.
struct SharedRouting::Acting {
  std::string account;
  bool forAnotherAccount = false;
  routingplan::StoredRoutes stored;
  routingplan::RoutingCatalog catalog;
};

routingplan::Clock::time_point SharedRouting::now() const {
  return options_.clock ? options_.clock() : routingplan::Clock::now();
}

void SharedRouting::dropExpiredLocked() {
  const auto at = now();
  std::erase_if(table_.routePending,
                [&](const auto& entry) { return at - entry.second->created > routingplan::kRoutePendingLifetime; });
  std::erase_if(table_.routeVerified,
                [&](const auto& entry) { return at - entry.second.created > routingplan::kRouteVerifiedLifetime; });
}

Result<json::Value> SharedRouting::transactionAction(std::string_view action, const RoutingActionValue& request) {
  // The task table may call into the routing while it holds its own lock,
  // so it is asked only outside ours: before, and again once the prepared
  // record is filed (an install submitted in between sees the record).
  const bool prepare = action == "routing_prepare";
  if (prepare && !activeTask(request.plan.agentId).empty()) return fail(kAgentBusy);
  auto reply = [&]() -> Result<json::Value> {
    const std::lock_guard lock(mu_);
    return transactionActionLocked(action, request);
  }();
  if (!prepare || !reply || activeTask(request.plan.agentId).empty()) return reply;
  const std::lock_guard lock(mu_);
  table_.routePending.erase(reply->value("token", ""));
  return fail(kAgentBusy);
}

Result<json::Value> SharedRouting::transactionActionLocked(std::string_view action,
                                                           const RoutingActionValue& request) {
  Acting acting;
  // An unreadable session counts as nobody signed in.
  if (auto session = localstore::readAccountSession(store_)) acting.account = session->accountId;
  if (action == "routing_rollback" || action == "routing_finish") {
    const auto found = table_.routePending.find(request.token);
    if (found != table_.routePending.end() && found->second->account != acting.account) {
      acting.account = found->second->account;
      acting.forAnotherAccount = true;
    }
  }
  if (acting.account.empty()) return fail("请先登录 Orvane 账号");
  dropExpiredLocked();
  auto stored = table_.routePlansLocked(acting.account);
  if (!stored) return fail(stored.error());
  acting.stored = std::move(*stored);
  acting.catalog = table_.routeCatalog(request.apiUrl);

  if (action == "routing_prepare") return prepareLocked(request, acting);
  if (action == "routing_commit") return commitLocked(request.token, acting);
  if (action == "routing_finish") {
    if (auto pending = pendingOf(table_, request.token, acting.account); !pending) return fail(pending.error());
    table_.routePending.erase(request.token);
    return ok();
  }
  if (action == "routing_rollback") return rollbackLocked(request.token, acting);
  if (action == "routing_snapshot") return snapshotLocked(acting);
  if (action == "routing_ack_restart") return ackRestartLocked(request.plan.agentId, acting);
  return fail("unknown routing action");
}

Result<json::Value> SharedRouting::prepareLocked(const RoutingActionValue& request, const Acting& acting) {
  Plan plan = request.plan;
  for (Candidate& candidate : plan.candidates) candidate.unavailableModels.clear();
  plan.configUpdateRequired = false;
  plan.restartRequired = false;

  const bool busy = std::any_of(table_.routePending.begin(), table_.routePending.end(), [&](const auto& entry) {
    return entry.second->account == acting.account && entry.second->plan.agentId == plan.agentId;
  });
  if (busy) return fail("此 Agent 正在应用配置，请稍后重试");
  const modelcatalog::Type category = categoryOf(acting.catalog, plan.modelType);
  if (!plan.isDirect() && !category.enabled) return fail("模型分类已停用或尚未同步");

  // Only the id of an own API comes from the request; the rest comes from
  // its verification or from the stored plan.
  std::map<std::string, Candidate> storedOwn;
  for (const Plan& storedPlan : acting.stored.plans) {
    if (storedPlan.agentId != plan.agentId || storedPlan.modelType != plan.modelType) continue;
    for (const Candidate& candidate : storedPlan.candidates) {
      if (candidate.source == routingplan::kSourceCustom) storedOwn.emplace(candidate.id, candidate);
    }
  }
  for (Candidate& candidate : plan.candidates) {
    if (candidate.source != routingplan::kSourceCustom) continue;
    if (!plan.isDirect()) return fail("智能路由只支持平台渠道，请切换到手动配置");
    const auto verified = table_.routeVerified.find(candidate.id);
    if (verified != table_.routeVerified.end() && verified->second.account == acting.account &&
        verified->second.agentId == plan.agentId) {
      candidate = verified->second.candidate;
    } else if (const auto known = storedOwn.find(candidate.id); known != storedOwn.end()) {
      candidate = known->second;
    } else {
      return fail("自有 API 尚未验证或验证已过期，请重新验证");
    }
  }

  plan = reconciled(plan, category, acting.catalog);
  if (plan.isDirect()) {
    plan.mappings.clear();
    const auto direct = std::find_if(acting.catalog.modelTypes.begin(), acting.catalog.modelTypes.end(),
                                     [&](const modelcatalog::Type& type) { return type.key == plan.directModelType; });
    plan.categoryName = direct != acting.catalog.modelTypes.end() ? direct->displayName : plan.directModelType;
  }
  if (auto valid = plan.validate(); !valid) return fail(valid.error());
  if (plan.models().empty()) return fail("当前候选没有可用模型，请检查渠道或验证自己的 API");
  if (plan.script.empty() || (plan.interpreter != "powershell" && plan.interpreter != "shell")) {
    return fail("未获取到配置生成脚本");
  }

  auto revision = ids::newHexId();
  if (!revision) return fail(revision.error());
  auto token = ids::newHexId();
  if (!token) return fail(token.error());
  plan.revision = std::move(*revision);
  plan.configModelsHash = routingplan::routeModelHash(plan);

  auto pending = std::make_shared<RoutePending>();
  pending->account = acting.account;
  pending->apiUrl = request.apiUrl;
  pending->plan = plan;
  pending->before = acting.stored.plans;
  pending->active = acting.stored.active;
  pending->created = now();
  table_.routePending[*token] = std::move(pending);

  json::Value reply = json::Value::object();
  reply["parameters"] = plan.configParameters(routerAccessLocked());
  reply["plan"] = publicPlan(std::move(plan));
  reply["token"] = std::move(*token);
  return reply;
}

Result<json::Value> SharedRouting::commitLocked(const std::string& token, const Acting& acting) {
  auto found = pendingOf(table_, token, acting.account);
  if (!found) return fail(found.error());
  RoutePending& pending = **found;
  if (pending.committed) return fail("配置已提交");
  const modelcatalog::Type category = categoryOf(acting.catalog, pending.plan.modelType);
  if (!pending.plan.isDirect() && !category.enabled) return fail("模型分类已停用，请重新选择");
  Plan result = reconciled(pending.plan, category, acting.catalog);
  if (routingplan::routeModelHash(result) != pending.plan.configModelsHash) {
    return fail("配置期间模型目录发生变化，请重新应用");
  }
  if (result.models().empty()) return fail("配置期间模型失效，请重新选择");
  result.restartRequired = true;
  result.appliedAt = timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now());

  std::vector<Plan> plans = acting.stored.plans;
  const auto same = std::find_if(plans.begin(), plans.end(), [&](const Plan& plan) {
    return plan.agentId == result.agentId && plan.modelType == result.modelType;
  });
  if (same != plans.end()) *same = result;
  else plans.push_back(result);
  routingplan::ActiveMap active = acting.stored.active;
  active[result.agentId] = result.modelType;
  if (auto replaced = table_.replaceRoutesLocked(acting.account, std::move(plans), active); !replaced) {
    return fail(replaced.error());
  }
  pending.before = acting.stored.plans;
  pending.active = acting.stored.active;
  pending.committed = true;
  return publicPlan(std::move(result));
}

Result<json::Value> SharedRouting::rollbackLocked(const std::string& token, const Acting& acting) {
  auto found = pendingOf(table_, token, acting.account);
  if (!found) return fail(found.error());
  const RoutePending& pending = **found;
  if (pending.committed) {
    const std::string& agentId = pending.plan.agentId;
    std::vector<Plan> restored;
    for (const Plan& plan : acting.stored.plans) {
      if (plan.agentId != agentId) restored.push_back(plan);
    }
    routingplan::ActiveMap active = acting.stored.active;
    if (const auto before = pending.active.find(agentId); before != pending.active.end()) {
      active[agentId] = before->second;
    } else {
      active.erase(agentId);
    }

    Status written;
    if (acting.forAnotherAccount) {
      // Another account's routes are only stored; the router serves the
      // account signed in now.
      for (const Plan& plan : pending.before) {
        if (plan.agentId == agentId) restored.push_back(plan);
      }
      routingplan::sortPlans(restored);
      std::vector<json::Value> rows;
      rows.reserve(restored.size());
      for (const Plan& plan : restored) rows.push_back(routingplan::toJson(plan));
      written = store_.replaceRoutes(acting.account, rows, active);
    } else {
      const routingplan::RoutingCatalog catalog = table_.routeCatalog(pending.apiUrl);
      for (const Plan& plan : pending.before) {
        if (plan.agentId != agentId) continue;
        const bool known = std::any_of(catalog.modelTypes.begin(), catalog.modelTypes.end(),
                                       [&](const modelcatalog::Type& type) { return type.key == plan.modelType; });
        restored.push_back(known ? reconciled(plan, categoryOf(catalog, plan.modelType), catalog) : plan);
      }
      written = table_.replaceRoutesLocked(acting.account, std::move(restored), active);
    }
    if (!written) return fail(written.error());
  }
  table_.routePending.erase(token);
  return ok();
}

Result<json::Value> SharedRouting::snapshotLocked(const Acting& acting) {
  const apiproxy::Runtime* router = table_.apiRouter ? table_.apiRouter->runtime.get() : nullptr;
  json::Value statuses = json::Value::object();
  json::Value plans = json::Value::array();
  for (Plan plan : acting.stored.plans) {
    if (!isActive(plan, acting.stored.active)) {
      plans.push_back(publicPlan(std::move(plan)));
      continue;
    }
    statuses[plan.agentId] = routeStatus(plan, router);
    if (router != nullptr) {
      std::map<std::string, apiproxy::Provider> providers;
      for (apiproxy::Provider& provider : plan.providers()) providers.emplace(provider.id, std::move(provider));
      for (Candidate& candidate : plan.candidates) {
        const auto provider = providers.find(plan.agentId + ":" + plan.modelType + ":" + candidate.id);
        if (provider == providers.end()) continue;
        for (const std::string& model : candidate.models) {
          if (!router->modelAvailable(provider->first, model, provider->second.protocol)) {
            candidate.unavailableModels.push_back(model);
          }
        }
      }
    }
    plans.push_back(publicPlan(std::move(plan)));
  }

  // What a plan that follows each category would get; it names no agent.
  json::Value available = json::Value::object();
  json::Value modelTypes;  // null without any
  for (const modelcatalog::Type& type : acting.catalog.modelTypes) {
    Plan follow;
    follow.selectionMode = std::string(routingplan::kSelectFollow);
    follow.modelType = type.key;
    json::Value candidates = json::Value::array();
    for (Candidate& candidate : reconciled(follow, type, acting.catalog).candidates) {
      candidates.push_back(routingplan::toJson(publicCandidate(std::move(candidate))));
    }
    available[type.key] = std::move(candidates);
    modelTypes.push_back(modelcatalog::toJson(type));
  }

  json::Value active = json::Value::object();
  for (const auto& [agentId, modelType] : acting.stored.active) active[agentId] = modelType;
  return json::Value{{"active", std::move(active)},
                     {"available", std::move(available)},
                     {"modelTypes", std::move(modelTypes)},
                     {"plans", std::move(plans)},
                     {"statuses", std::move(statuses)}};
}

Result<json::Value> SharedRouting::ackRestartLocked(const std::string& agentId, const Acting& acting) {
  std::vector<Plan> plans = acting.stored.plans;
  bool cleared = false;
  for (Plan& plan : plans) {
    if (plan.agentId != agentId || !isActive(plan, acting.stored.active) || !plan.restartRequired) continue;
    plan.restartRequired = false;
    cleared = true;
  }
  if (cleared) {
    if (auto replaced = table_.replaceRoutesLocked(acting.account, std::move(plans), acting.stored.active);
        !replaced) {
      return fail(replaced.error());
    }
  }
  return ok();
}

}  // namespace orvane::taskdaemon
