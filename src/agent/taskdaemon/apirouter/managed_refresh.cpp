#include "agent/taskdaemon/apirouter/managed_refresh.h"

#include <algorithm>
#include <set>
#include <string>

#include "agent/localstore/store.h"
#include "common/ids.h"
#include "platform/environment.h"

namespace orvane::taskdaemon {
namespace {

using routingplan::Plan;

// The agents whose snapshot says "installed"; nullopt when the snapshots
// cannot be read.
std::optional<std::set<std::string>> installedAgents(localstore::Store& store) {
  auto text = store.getAgentSnapshots();
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* items = json::member(*parsed, "items");
  if (!items || !items->is_array()) return std::nullopt;
  std::set<std::string> installed;
  for (const json::Value& item : *items) {
    if (!item.is_object()) continue;
    auto id = json::stringMember(item, "id");
    auto status = json::stringMember(item, "status");
    if (id && *id && status && *status && **status == "installed") installed.insert(**id);
  }
  return installed;
}

bool sameSession(localstore::Store& store, const localstore::AccountSession& session) {
  const auto now = localstore::readAccountSession(store);
  return now && now->accountId == session.accountId && now->accessToken == session.accessToken;
}

std::string searchPath() {
  for (const std::string& entry : platform::currentEnvironment())
    if (entry.starts_with("PATH=")) return entry.substr(5);
  return {};
}

std::string planKey(const Plan& plan) { return plan.agentId + "\n" + plan.modelType; }

bool due(const Plan& plan, const std::set<std::string>& installed, const routingplan::ActiveMap& active) {
  const auto activeType = active.find(plan.agentId);
  return installed.contains(plan.agentId) && !plan.isDirect() && activeType != active.end() &&
         activeType->second == plan.modelType && plan.configUpdateRequired && !plan.script.empty() &&
         !plan.models().empty();
}

}  // namespace

bool managedRouteStillCurrentLocked(const routingplan::RouteTable& table, std::string_view account,
                                    const Plan& plan) {
  auto stored = table.routePlansLocked(account);
  if (!stored) return false;
  const auto active = stored->active.find(plan.agentId);
  if (active == stored->active.end() || active->second != plan.modelType) return false;
  const auto found = std::find_if(stored->plans.begin(), stored->plans.end(), [&](const Plan& p) {
    return p.agentId == plan.agentId && p.modelType == plan.modelType;
  });
  return found != stored->plans.end() && *found == plan;
}

ManagedRouteRefresh::ManagedRouteRefresh(localstore::Store& store, std::mutex& mu, routingplan::RouteTable& table,
                                         ManagedRefreshOptions options, log::StructuredLogger logger)
    : store_(store), mu_(mu), table_(table), options_(std::move(options)), logger_(std::move(logger)) {}

void ManagedRouteRefresh::recoverAbandonedRuns() {
  if (recovered_) return;
  recovered_ = true;
  const auto recovered = configscript::recoverAbandoned(options_.generator);
  if (!recovered.empty())
    logger_.warn("Recovered configuration transactions of an ended daemon",
                 {{"recovered", configscript::describeRecovery(recovered)}});
}

void ManagedRouteRefresh::run(const Context& ctx) {
  const std::lock_guard pass(passMu_);
  recoverAbandonedRuns();
  const auto installed = installedAgents(store_);
  if (!installed) return;
  const auto session = localstore::readAccountSession(store_);
  if (!session || session->accountId.empty()) return;
  Result<routingplan::StoredRoutes> stored = [&] {
    const std::lock_guard lock(mu_);
    return table_.routePlansLocked(session->accountId);
  }();
  if (!stored) return;
  for (const Plan& plan : stored->plans) {
    if (ctx.done()) return;
    if (due(plan, *installed, stored->active)) refreshPlan(ctx, *session, plan);
  }
}

void ManagedRouteRefresh::refreshPlan(const Context& ctx, const localstore::AccountSession& session,
                                      const Plan& plan) {
  // Asked before the lock: the task table never waits for the routing's lock
  // while it holds its own, but may call into the routing.
  if (options_.agentBusy && options_.agentBusy(plan.agentId)) return;
  const std::string path = searchPath();
  if (const auto failed = failed_.find(planKey(plan));
      failed != failed_.end() && failed->second.plan == plan && failed->second.searchPath == path)
    return;
  std::string pendingId;
  {
    const std::lock_guard lock(mu_);
    const bool pendingForAgent = std::any_of(table_.routePending.begin(), table_.routePending.end(), [&](const auto& e) {
      return e.second && e.second->account == session.accountId && e.second->plan.agentId == plan.agentId;
    });
    if (pendingForAgent || !sameSession(store_, session)) return;
    if (!managedRouteStillCurrentLocked(table_, session.accountId, plan)) return;
    auto id = ids::newHexId();
    if (!id) return;
    pendingId = std::move(*id);
    auto pending = std::make_shared<routingplan::RoutePending>();
    pending->account = session.accountId;
    pending->plan = plan;
    pending->created = routingplan::Clock::now();
    table_.routePending[pendingId] = std::move(pending);
  }

  const routingplan::RouterAccess router = options_.router ? options_.router() : routingplan::RouterAccess{};
  auto transaction = configscript::execute(ctx, plan.script, plan.interpreter, plan.configParameters(router),
                                           options_.generator);
  if (!transaction && !ctx.done()) {
    logger_.warn("Configuration generator failed; not run again until its plan, the catalog or PATH changes",
                 {{"agentId", plan.agentId}, {"error", transaction.error()}});
    failed_[planKey(plan)] = {plan, path};
  } else if (transaction) {
    failed_.erase(planKey(plan));
  }

  const std::lock_guard lock(mu_);
  if (transaction) {
    const bool kept = [&] {
      if (!sameSession(store_, session)) return false;
      auto now = table_.routePlansLocked(session.accountId);
      if (!now) return false;
      const auto active = now->active.find(plan.agentId);
      if (active == now->active.end() || active->second != plan.modelType) return false;
      const std::string hash = routingplan::routeModelHash(plan);
      for (Plan& stored : now->plans) {
        if (stored.agentId != plan.agentId || stored.modelType != plan.modelType ||
            routingplan::routeModelHash(stored) != hash)
          continue;
        stored.configModelsHash = hash;
        stored.configUpdateRequired = false;
        stored.restartRequired = true;
        return table_.replaceRoutesLocked(session.accountId, std::move(now->plans), now->active).has_value();
      }
      return false;
    }();
    if (auto finished = transaction->finish(kept); !finished) {
      logger_.error("Configuration journal recovery failed; backup retained",
                    {{"agentId", plan.agentId}, {"error", finished.error()}});
    }
  }
  table_.routePending.erase(pendingId);
}

}  // namespace orvane::taskdaemon
