// The API subscription catalog of the signed-in account: the refresh loop,
// one refresh against the platform (checks, the sealed snapshot, the
// account's plans brought into line, missing channel keys asked for), and
// what a sign-out or account switch does to the router.

#include <algorithm>
#include <set>
#include <thread>

#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "agent/net/transport_policy.h"
#include "agent/net/url.h"
#include "agent/routingplan/catalog_rules.h"
#include "agent/taskdaemon/apirouter/shared_routing.h"
#include "common/gofmt.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kCatalogRefreshLimit = std::chrono::seconds(30);
constexpr auto kKeyRequestLimit = std::chrono::seconds(10);
constexpr std::size_t kCatalogBodyLimit = 32 << 20;
constexpr std::size_t kKeyReplyLimit = 1 << 20;
constexpr std::size_t kKeyRequestsInFlight = 4;

// The address trimmed of white space and trailing "/": https, or http to
// this machine; a host and no user information, query or fragment.
std::optional<std::string> platformAddress(std::string_view text) {
  text = unicode::trimSpace(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  const auto parsed = net::parseURL(text);
  if (!parsed || parsed->host.empty() || parsed->hasUser || !parsed->rawQuery.empty() ||
      text.find('#') != std::string_view::npos) {
    return std::nullopt;
  }
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && net::isLoopbackHost(*parsed))) return std::nullopt;
  return std::string(text);
}

bool sameSession(localstore::Store& store, const localstore::AccountSession& session) {
  const auto now = localstore::readAccountSession(store);
  return now && now->accountId == session.accountId && now->accessToken == session.accessToken;
}

std::string catalogSource(localstore::Store& store) {
  std::string source;
  (void)store.get(localstore::kCatalogSourceKey, [&](const json::Value& value) -> Status {
    if (value.is_string()) source = value.get<std::string>();
    return {};
  });
  return source;
}

struct CatalogAnswer {
  int status = 0;
  std::unique_ptr<net::ClientResponse> response;
};

// The answer's body as a catalog and the snapshot made of it.
struct FetchedCatalog {
  routingplan::RoutingCatalog catalog;
  json::Value snapshot;
};

Result<FetchedCatalog> readCatalog(net::ClientResponse& response) {
  auto body = response.readAtMost(kCatalogBodyLimit + 1);
  if (!body) return fail(body.error());
  const Error invalid("invalid catalog JSON; cache retained");
  if (body->size() > kCatalogBodyLimit) return fail(invalid);
  auto parsed = json::parse(*body);
  if (!parsed || !parsed->is_object()) return fail(invalid);
  auto catalog = routingplan::decodeRoutingCatalog(*parsed);
  if (!catalog) return fail(invalid);
  json::Value snapshot = std::move(*parsed);
  snapshot["fetchedAt"] = timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now());
  return FetchedCatalog{std::move(*catalog), std::move(snapshot)};
}

}  // namespace

void SharedRouting::runCatalogRefresh(const Context& ctx) {
  const auto session = localstore::readAccountSession(store_);
  const bool signedIn = session && !session->accountId.empty();
  if (const std::string source = catalogSource(store_); signedIn && !source.empty()) {
    auto snapshot = localstore::catalogSnapshot(store_, source, session->accountId);
    if (snapshot && *snapshot) {
      (void)applyCatalogSnapshot(source, session->accountId, session->accessToken, **snapshot);
    }
  }
  // The router carries the active plans' providers from the start.
  if (signedIn) {
    const std::lock_guard lock(mu_);
    if (auto stored = table_.routePlansLocked(session->accountId)) {
      (void)table_.replaceRoutesLocked(session->accountId, std::move(stored->plans), stored->active);
    }
  }
  do {
    const std::string source = catalogSource(store_);
    const auto now = localstore::readAccountSession(store_);
    if (!source.empty() && now && !now->accessToken.empty()) {
      (void)refreshRouteTypes(source);
      if (auto refreshed = refreshAPICatalog(ctx, source); !refreshed) {
        log_.warn("API catalog refresh failed; retaining previous snapshot", {{"error", refreshed.error()}});
      }
    }
    refreshManagedRouteConfigs(ctx);
  } while (!ctx.waitFor(options_.catalogInterval));
}

Result<json::Value> SharedRouting::refreshAPICatalog(const Context& ctx, std::string_view apiUrlText) {
  const std::lock_guard catalogLock(catalogMu_);
  const auto apiUrl = platformAddress(apiUrlText);
  if (!apiUrl) return fail("invalid platform API URL");
  auto session = localstore::readAccountSession(store_);
  if (!session) return fail(session.error());
  if (session->accountId.empty() || session->accessToken.empty()) return fail("account authentication required");

  const Context deadline = Context::withTimeout(ctx, kCatalogRefreshLimit);
  auto answer = fetchCatalog(deadline, *apiUrl, session->accessToken);
  if (!answer) return fail("platform catalog request failed; cache retained");
  const int status = (*answer)->status();
  if (status == 401) {
    if (sameSession(store_, *session)) (void)clearAgentProxies();
    return fail("account authentication expired");
  }
  if (status == 402 || status == 403 || status == 404 || status == 409) {
    answer->reset();
    (void)revokePlatformRoutes(session->accountId, session->accessToken);
  }
  if (status != 200) return fail(sprintf("platform catalog returned status %d; cache retained", status));

  auto fetched = readCatalog(**answer);
  answer->reset();
  if (!fetched) return fail(fetched.error());
  if (auto valid = routingplan::validateRoutingCatalog(fetched->snapshot, fetched->catalog); !valid) {
    return fail(valid.error());
  }
  if (!sameSession(store_, *session)) return fail("account changed during catalog refresh");
  json::Value snapshot = std::move(fetched->snapshot);
  if (auto applied = applyCatalogSnapshot(*apiUrl, session->accountId, session->accessToken, snapshot); !applied) {
    return fail(applied.error());
  }

  // New keys come back with the catalog fetched once more.
  if (prepareCatalogKeys(deadline, *apiUrl, *session, fetched->catalog)) {
    if (auto again = fetchCatalog(deadline, *apiUrl, session->accessToken); again && (*again)->status() == 200) {
      if (auto second = readCatalog(**again);
          second && applyCatalogSnapshot(*apiUrl, session->accountId, session->accessToken, second->snapshot)) {
        snapshot = std::move(second->snapshot);
      }
    }
  }
  if (auto stored = store_.put(localstore::kCatalogSourceKey, json::Value(*apiUrl)); !stored) {
    return fail(stored.error());
  }
  startManagedRefreshWorker();
  return snapshot;
}

Result<std::unique_ptr<net::ClientResponse>> SharedRouting::fetchCatalog(const Context& ctx,
                                                                          const std::string& apiUrl,
                                                                          const std::string& accessToken) {
  net::ClientRequest request;
  request.url = apiUrl + "/v1/api-subscription/catalog";
  request.headers.set("Authorization", "Bearer " + accessToken);
  request.ctx = ctx;
  request.timeout = std::chrono::milliseconds(0);  // the context's deadline covers it
  request.followRedirects = true;
  request.acceptGzip = false;
  return http_.send(request);
}

bool SharedRouting::prepareCatalogKeys(const Context& ctx, const std::string& apiUrl,
                                       const localstore::AccountSession& session,
                                       const routingplan::RoutingCatalog& catalog) {
  Result<routingplan::StoredRoutes> routes = [&] {
    const std::lock_guard lock(mu_);
    return table_.routePlansLocked(session.accountId);
  }();
  if (!routes) return false;
  std::set<std::string> activeTypes;
  for (const routingplan::Plan& plan : routes->plans) {
    const auto active = routes->active.find(plan.agentId);
    if (active != routes->active.end() && active->second == plan.modelType) activeTypes.insert(plan.modelType);
  }
  std::vector<std::string> groups;
  for (const routingplan::CatalogGroup& group : catalog.groups) {
    if (group.key.empty() && activeTypes.contains(std::string(routingplan::currentCategoryName(group.groupType)))) {
      groups.push_back(group.id);
    }
  }
  if (groups.empty()) return false;

  // At most kKeyRequestsInFlight requests at once: that many workers take
  // the groups in turn.
  std::mutex next;
  std::size_t taken = 0;
  const auto work = [&] {
    for (;;) {
      std::string groupId;
      {
        const std::lock_guard lock(next);
        if (taken == groups.size()) return;
        groupId = groups[taken++];
      }
      if (ctx.done() || !sameSession(store_, session)) continue;
      prepareGroupKey(ctx, apiUrl, session.accessToken, groupId);
    }
  };
  std::vector<std::jthread> workers;
  for (std::size_t i = 0; i < std::min(kKeyRequestsInFlight, groups.size()); ++i) workers.emplace_back(work);
  return true;
}

void SharedRouting::prepareGroupKey(const Context& ctx, const std::string& apiUrl, const std::string& accessToken,
                                    const std::string& groupId) {
  net::ClientRequest request;
  request.method = "POST";
  request.url = apiUrl + "/v1/api-subscription/groups/" + net::pathEscape(groupId) + "/key";
  request.headers.set("Authorization", "Bearer " + accessToken);
  request.ctx = Context::withTimeout(ctx, kKeyRequestLimit);
  request.timeout = std::chrono::milliseconds(0);
  request.followRedirects = true;
  auto response = http_.send(request);
  if (!response) {
    log_.warn("API group credential preparation deferred", {{"groupId", groupId}});
    return;
  }
  (void)(*response)->readAtMost(kKeyReplyLimit);
  if (const int status = (*response)->status(); status < 200 || status > 299) {
    log_.warn("API group credential preparation deferred", {{"groupId", groupId}, {"status", status}});
  }
}

Status SharedRouting::applyCatalogSnapshot(const std::string& apiUrl, const std::string& account,
                                           const std::string& accessToken, const json::Value& snapshot) {
  const std::lock_guard lock(mu_);
  return applyCatalogSnapshotLocked(apiUrl, account, accessToken, snapshot);
}

Status SharedRouting::applyCatalogSnapshotLocked(const std::string& apiUrl, const std::string& account,
                                                 const std::string& accessToken, const json::Value& snapshot) {
  auto catalog = routingplan::decodeRoutingCatalog(snapshot);
  if (!catalog) return fail(catalog.error());
  routingplan::canonicalizeRoutingCatalog(*catalog);
  if (auto valid = routingplan::validateRoutingCatalog(snapshot, *catalog); !valid) return valid;
  if (!sameSession(store_, {account, accessToken})) return fail("account changed during catalog refresh");
  if (auto reconciled = table_.reconcileRoutesLocked(account, *catalog); !reconciled) return reconciled;
  return localstore::putCatalogSnapshot(store_, apiUrl, account, snapshot);
}

Status SharedRouting::putRoutingState(std::string_view key, std::string_view valueText) {
  const std::lock_guard lock(mu_);
  if (key != localstore::kAccountAuthSessionKey) return unavailable_->putRoutingState(key, valueText);
  auto previousText = store_.getRaw(key);
  if (!previousText) return fail(previousText.error());
  auto previous = localstore::readAccountSession(store_);
  if (!previous) return fail(previous.error());
  if (auto stored = unavailable_->putRoutingState(key, valueText); !stored) return stored;

  const auto next = localstore::readAccountSession(store_);
  const bool signedOutOrSwitched = !next || next->accountId != previous->accountId || next->accessToken.empty();
  if (!signedOutOrSwitched) return {};
  if (table_.apiRouter) {
    apiproxy::Config config = table_.apiRouter->config;
    config.providers.clear();
    if (auto reloaded = table_.apiRouter->runtime->reload(config); !reloaded) {
      // The router still serves the previous account: so does the state.
      (void)(*previousText ? store_.putRaw(key, **previousText) : store_.deleteKey(key));
      return reloaded;
    }
    table_.apiRouter->config = std::move(config);
  }
  table_.apiProviders.clear();
  return {};
}

}  // namespace orvane::taskdaemon
