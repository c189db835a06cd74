#include "agent/routingplan/route_table.h"

#include <algorithm>
#include <optional>

#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "agent/modelcatalog/records.h"
#include "agent/routingplan/catalog_rules.h"
#include "common/crypto.h"
#include "common/json_fields.h"

namespace orvane::routingplan {
namespace {

// The stored model categories of a platform: {"items": [...]}.
struct ModelTypeList {
  std::vector<modelcatalog::Type> items;
};
constexpr auto kModelTypeListRecord = json::record<ModelTypeList>(
    "taskdaemon.modelTypeList", json::field("items", &ModelTypeList::items, modelcatalog::kTypeRecord));

bool servesGroup(const CatalogModel& model, std::string_view modelType, std::string_view groupId) {
  return model.modelType == modelType &&
         std::find(model.groupIds.begin(), model.groupIds.end(), groupId) != model.groupIds.end();
}

}  // namespace

std::string routeModelHash(const Plan& plan) {
  json::Value models = json::Value::array();
  for (const std::string& model : plan.models()) models.push_back(model);
  json::Value mappings;  // null without any
  for (const auto& mapping : plan.mappings) mappings.push_back(modelcatalog::toJson(mapping));
  json::Value tiers;
  for (const auto& [tier, model] : plan.claudeTiers) tiers[tier] = model;
  const json::Value input = json::Value::array(
      {std::move(models), std::move(mappings), plan.connectionMode, plan.directModelType, plan.mainModel,
       std::move(tiers)});
  return crypto::sha256Hex(json::marshal(input));
}

std::vector<Candidate> catalogCandidates(std::string_view modelType, const RoutingCatalog& catalog) {
  std::vector<CatalogGroup> groups = catalog.groups;
  std::stable_sort(groups.begin(), groups.end(), [](const CatalogGroup& a, const CatalogGroup& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return a.id < b.id;
  });
  std::vector<Candidate> out;
  for (const CatalogGroup& group : groups) {
    if (group.groupType != modelType) continue;
    Candidate candidate;
    for (const CatalogModel& model : catalog.models) {
      if (servesGroup(model, modelType, group.id)) candidate.models.push_back(model.id);
    }
    if (candidate.models.empty()) continue;
    candidate.id = "platform:" + catalog.platformId + ":" + group.id;
    candidate.source = std::string(kSourcePlatform);
    candidate.remoteStatus = std::string(kStatusReady);
    candidate.platformId = catalog.platformId;
    candidate.groupId = group.id;
    candidate.name = group.name;
    candidate.baseUrl = catalog.url;
    candidate.apiKey = group.key;
    candidate.hasKey = !group.key.empty();
    candidate.multiplier = group.multiplier;
    candidate.sortOrder = group.sortOrder;
    out.push_back(std::move(candidate));
  }
  return out;
}

Result<StoredRoutes> RouteTable::routePlansLocked(std::string_view account) const {
  if (store_ == nullptr) return fail("local state is unavailable");
  auto stored = store_->routePlans(account);
  if (!stored) return fail(stored.error());
  StoredRoutes routes;
  routes.active = std::move(stored->active);
  for (const json::Value& value : stored->plans) {
    auto plan = decodePlan(value);
    if (!plan) return fail(plan.error());
    routes.plans.push_back(std::move(*plan));
  }
  return routes;
}

Status RouteTable::reloadRouterLocked(std::vector<apiproxy::Provider> providers) {
  apiproxy::Config next = apiRouter->config;
  next.providers = std::move(providers);
  if (auto status = apiRouter->runtime->reload(next); !status) return status;
  apiRouter->config = std::move(next);
  return {};
}

Status RouteTable::replaceRoutesLocked(std::string_view account, std::vector<Plan> plans, const ActiveMap& active) {
  ProviderLists next;
  for (const Plan& plan : plans) {
    const auto applied = active.find(plan.agentId);
    if (applied != active.end() && applied->second == plan.modelType) next[plan.agentId] = plan.providers();
  }
  auto stored = routePlansLocked(account);
  if (!stored) return fail(stored.error());
  sortPlans(plans);
  // The periodic catalog refresh lands here: nothing is written or reloaded
  // when nothing changed.
  if (stored->plans == plans && stored->active == active && apiProviders == next) return {};

  ProviderLists kept = std::exchange(apiProviders, std::move(next));
  std::optional<apiproxy::Config> previous;
  if (apiRouter) {
    previous = apiRouter->config;
    if (auto status = reloadRouterLocked(allProvidersLocked()); !status) {
      apiProviders = std::move(kept);
      return status;
    }
  }
  std::vector<json::Value> rows;
  rows.reserve(plans.size());
  for (const Plan& plan : plans) rows.push_back(toJson(plan));
  auto status = store_->replaceRoutes(account, rows, active);
  if (status) return {};
  apiProviders = std::move(kept);
  if (apiRouter) {
    (void)apiRouter->runtime->reload(*previous);
    apiRouter->config = std::move(*previous);
  }
  return status;
}

Status RouteTable::reconcileRoutesLocked(std::string_view account, const RoutingCatalog& catalog) {
  auto stored = routePlansLocked(account);
  if (!stored) return fail(stored.error());
  for (Plan& plan : stored->plans) {
    if (plan.isDirect()) continue;
    const auto known = std::find_if(catalog.modelTypes.begin(), catalog.modelTypes.end(),
                                    [&](const modelcatalog::Type& type) { return type.key == plan.modelType; });
    modelcatalog::Type category;
    if (known != catalog.modelTypes.end()) category = *known;
    else category.key = plan.modelType;
    Plan next = plan.reconcile(category, catalogCandidates(plan.modelType, catalog));
    if (routeModelHash(next) != plan.configModelsHash) next.configUpdateRequired = true;
    plan = std::move(next);
  }
  return replaceRoutesLocked(account, std::move(stored->plans), stored->active);
}

RoutingCatalog RouteTable::routeCatalog(std::string_view apiUrl) const {
  RoutingCatalog catalog;
  if (store_ == nullptr) return catalog;
  const auto session = localstore::readAccountSession(*store_);
  const std::string account = session ? session->accountId : std::string();
  if (auto snapshot = localstore::catalogSnapshot(*store_, apiUrl, account); snapshot && *snapshot) {
    if (auto decoded = decodeRoutingCatalog(**snapshot)) catalog = std::move(*decoded);
  }
  if (catalog.modelTypes.empty()) {
    ModelTypeList stored;
    (void)store_->get(localstore::modelTypesKey(apiUrl), [&](const json::Value& value) -> Status {
      auto list = json::read(kModelTypeListRecord, value);
      if (!list) return fail(list.error());
      stored = std::move(*list);
      return {};
    });
    if (!stored.items.empty()) catalog.modelTypes = std::move(stored.items);
  }
  // The cache keeps the platform's names; plans carry the current ones.
  canonicalizeRoutingCatalog(catalog);
  return catalog;
}

}  // namespace orvane::routingplan
