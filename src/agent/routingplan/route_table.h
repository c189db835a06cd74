#pragma once
// The daemon's routing state and the operations that keep the stored plans,
// the per-agent provider lists and the shared router in step. Every member
// function expects the caller to hold the daemon's lock; the store write and
// the router reload both happen inside it, so no other action sees them
// disagree. Route identifiers (pending tokens, revisions, own-API ids) are
// ids::newHexId().

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apiproxy/config.h"
#include "agent/apiproxy/router.h"
#include "agent/routingplan/plan.h"
#include "agent/routingplan/provider_merge.h"
#include "agent/routingplan/routing_state.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::routingplan {

// The shared router as the daemon holds it.
struct ManagedRouter {
  std::unique_ptr<apiproxy::Runtime> runtime;
  Context context;          // ends the router's serving when cancelled
  std::string address;      // "http://" and the bound address
  apiproxy::Config config;  // the configuration last applied
};

struct StoredRoutes {
  std::vector<Plan> plans;  // by agent, then model type; keys in the clear
  ActiveMap active;
};

// The models hash: SHA-256 (64 hex digits) of the compact JSON array of the
// plan's models, mappings (null without any), connection mode, direct model
// type, main model and Claude tiers (null without any). Keys, names, orders,
// revision, times, script and flags do not count.
std::string routeModelHash(const Plan& plan);

// The platform candidates that the catalog offers for a model category: one
// per group of the category (by sortOrder, then id) that serves at least one
// of the category's models.
std::vector<Candidate> catalogCandidates(std::string_view modelType, const RoutingCatalog& catalog);

class RouteTable {
 public:
  // `store` may be null while the state database is not open.
  explicit RouteTable(localstore::Store* store) : store_(store) {}

  localstore::Store* store() const { return store_; }

  // Agent id to the providers the router carries for it.
  ProviderLists apiProviders;
  std::unique_ptr<ManagedRouter> apiRouter;
  // By prepare token (or a key of the managed refresh's own); shared so
  // that a commit updates the record in place.
  std::map<std::string, std::shared_ptr<RoutePending>> routePending;
  // By candidate id.
  std::map<std::string, RouteVerified> routeVerified;
  RouteAPIReset routeAPIReset;

  // The router's one provider list.
  std::vector<apiproxy::Provider> allProvidersLocked() const { return mergeProviders(apiProviders); }

  // The account's stored plans and active model types.
  Result<StoredRoutes> routePlansLocked(std::string_view account) const;

  // Stores the account's complete plan list and active map and gives the
  // router the active plans' providers (the whole provider map is replaced).
  // Does nothing when plans, active map and provider lists are already in
  // force. On any failure the daemon is left as it was.
  Status replaceRoutesLocked(std::string_view account, std::vector<Plan> plans, const ActiveMap& active);

  // Re-derives every routed plan of the account from the catalog (flagging a
  // plan whose models hash moved away from its configuration's) and stores
  // the result through replaceRoutesLocked.
  Status reconcileRoutesLocked(std::string_view account, const RoutingCatalog& catalog);

  // The signed-in account's cached catalog for the API address, with the
  // stored model categories when the catalog carries none. Unreadable
  // entries read as empty; never fails.
  RoutingCatalog routeCatalog(std::string_view apiUrl) const;

 private:
  // Reloads the router (when there is one) with `providers`, recording the
  // configuration on success.
  Status reloadRouterLocked(std::vector<apiproxy::Provider> providers);

  localstore::Store* store_;
};

}  // namespace orvane::routingplan
