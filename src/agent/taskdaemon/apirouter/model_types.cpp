// The platform's model categories and the withdrawal of its channels: the
// category refresh fetches, checks and stores the categories and brings the
// account's plans into line; the revocation empties the account's platform
// channels when the platform refuses the account.

#include <algorithm>

#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "agent/net/transport_policy.h"
#include "agent/net/url.h"
#include "agent/routingplan/catalog_rules.h"
#include "agent/taskdaemon/apirouter/shared_routing.h"
#include "common/gofmt.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kModelTypesLimit = std::chrono::seconds(20);
constexpr std::size_t kModelTypesBodyLimit = 8 << 20;

// https, or http to this machine; a host and no user information.
bool usablePlatformURL(std::string_view url) {
  const auto parsed = net::parseURL(url);
  if (!parsed || parsed->host.empty() || parsed->hasUser) return false;
  return parsed->scheme == "https" || (parsed->scheme == "http" && net::isLoopbackHost(*parsed));
}

json::Value typeList(const std::vector<modelcatalog::Type>& types) {
  json::Value items = json::Value::array();
  for (const modelcatalog::Type& type : types) items.push_back(modelcatalog::toJson(type));
  return items;
}

Result<std::vector<modelcatalog::Type>> decodeTypes(std::string_view body) {
  const Error invalid("invalid category metadata");
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return fail(invalid);
  const auto items = parsed->find("items");
  if (items == parsed->end() || !items->is_array()) return fail(invalid);
  std::vector<modelcatalog::Type> types;
  for (const json::Value& item : *items) {
    auto type = modelcatalog::typeFromJson(item);
    if (!type) return fail(invalid);
    types.push_back(std::move(*type));
  }
  return types;
}

}  // namespace

Result<std::string> SharedRouting::refreshRouteTypes(std::string_view apiUrlText) {
  std::string_view trimmed = apiUrlText;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::string apiUrl(trimmed);
  if (!usablePlatformURL(apiUrl)) return fail("invalid API URL");
  auto session = localstore::readAccountSession(store_);
  if (!session) return fail(session.error());
  if (session->accessToken.empty()) return fail("account authentication required");

  net::ClientRequest request;
  request.url = apiUrl + "/v1/model-types";
  request.headers.set("Authorization", "Bearer " + session->accessToken);
  request.timeout = kModelTypesLimit;
  request.followRedirects = true;
  auto response = http_.send(request);
  if (!response) return fail("分类刷新失败，保留本地缓存");
  const int status = (*response)->status();
  if (status != 200) return fail(sprintf("分类刷新失败：%d", status));
  auto body = (*response)->readAtMost(kModelTypesBodyLimit);
  response->reset();
  if (!body) return fail(body.error());

  auto types = decodeTypes(*body);
  if (!types) return fail(types.error());
  for (modelcatalog::Type& type : *types) {
    if (auto valid = type.validate(); !valid) return fail(valid.error());
  }

  const std::lock_guard lock(mu_);
  auto current = localstore::readAccountSession(store_);
  if (!current) return fail(current.error());
  if (current->accountId != session->accountId || current->accessToken != session->accessToken) {
    return fail("account changed during refresh");
  }
  const std::string& account = current->accountId;
  if (auto stored = store_.put(localstore::modelTypesKey(apiUrl), json::Value{{"items", typeList(*types)}});
      !stored) {
    return fail(stored.error());
  }
  (void)store_.put(localstore::kCatalogSourceKey, json::Value(apiUrl));

  auto snapshot = localstore::catalogSnapshot(store_, apiUrl, account);
  if (snapshot && *snapshot) {
    json::Value cached = std::move(**snapshot);
    cached["modelTypes"] = typeList(*types);
    (void)localstore::putCatalogSnapshot(store_, apiUrl, account, cached);
    if (auto catalog = routingplan::decodeRoutingCatalog(cached)) {
      routingplan::canonicalizeRoutingCatalog(*catalog);
      (void)table_.reconcileRoutesLocked(account, *catalog);
    }
    return std::move(*body);
  }

  auto routes = table_.routePlansLocked(account);
  if (!routes) return std::move(*body);
  for (routingplan::Plan& plan : routes->plans) {
    if (plan.isDirect()) continue;
    const auto known = std::find_if(types->begin(), types->end(),
                                    [&](const modelcatalog::Type& type) { return type.key == plan.modelType; });
    modelcatalog::Type category;
    if (known != types->end()) category = *known;
    else category.key = plan.modelType;
    const std::string configured = plan.configModelsHash;
    const bool flagged = plan.configUpdateRequired;
    plan = plan.reconcile(category, {});
    plan.configUpdateRequired = flagged || routingplan::routeModelHash(plan) != configured;
    if (known != types->end()) {
      plan.categoryName = known->displayName;
      plan.mappings = known->mappings;
      if (routingplan::routeModelHash(plan) != configured) plan.configUpdateRequired = true;
    }
  }
  (void)table_.replaceRoutesLocked(account, std::move(routes->plans), routes->active);
  return std::move(*body);
}

Status SharedRouting::revokePlatformRoutes(std::string_view account, std::string_view accessToken) {
  const std::lock_guard lock(mu_);
  auto session = localstore::readAccountSession(store_);
  if (!session) return fail(session.error());
  if (session->accountId != account || session->accessToken != accessToken) return {};

  std::string source;
  (void)store_.get(localstore::kCatalogSourceKey, [&](const json::Value& value) -> Status {
    if (value.is_string()) source = value.get<std::string>();
    return {};
  });
  if (!source.empty()) {
    auto snapshot = localstore::catalogSnapshot(store_, source, account);
    if (snapshot && *snapshot) {
      json::Value cached = std::move(**snapshot);
      cached["groups"] = json::Value::array();
      cached["models"] = json::Value::array();
      if (auto stored = localstore::putCatalogSnapshot(store_, source, account, cached); !stored) return stored;
    }
  }

  auto routes = table_.routePlansLocked(account);
  if (!routes) return fail(routes.error());
  for (routingplan::Plan& plan : routes->plans) {
    for (routingplan::Candidate& candidate : plan.candidates) {
      if (candidate.source != routingplan::kSourcePlatform) continue;
      candidate.remoteStatus = std::string(routingplan::kStatusUnavailable);
      candidate.apiKey.clear();
      candidate.hasKey = false;
    }
  }
  return table_.replaceRoutesLocked(account, std::move(routes->plans), routes->active);
}

}  // namespace orvane::taskdaemon
