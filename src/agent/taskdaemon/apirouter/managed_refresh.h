#pragma once
// The daemon's own run of an agent's configuration generator: when the
// models behind an installed agent's active routed plan changed, the plan's
// generator runs again as a transaction, and only a result that still fits
// the stored plan and the signed-in account is kept (the plan then asks for
// the agent's restart); anything else is rolled back.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/configscript/transaction.h"
#include "agent/localstore/account_session.h"
#include "agent/routingplan/plan.h"
#include "agent/routingplan/route_table.h"
#include "common/structured_log.h"

namespace orvane::taskdaemon {

struct ManagedRefreshOptions {
  // Whether a task of the agent is running or cancelling; asked without the
  // routing's lock.
  std::function<bool(std::string_view agentId)> agentBusy;
  // What the generator's parameters tell the agent about the shared router
  // (asked without the routing's lock); the defaults when empty.
  std::function<routingplan::RouterAccess()> router;
  configscript::Options generator;
};

class ManagedRouteRefresh {
 public:
  // `mu` guards `table` (the routing's lock); store, lock and table outlive
  // the refresh.
  ManagedRouteRefresh(localstore::Store& store, std::mutex& mu, routingplan::RouteTable& table,
                      ManagedRefreshOptions options, log::StructuredLogger logger);

  // One pass over the signed-in account's plans; passes never overlap. The
  // routing's lock is released while a generator runs: a pending record
  // keeps the routing actions and installs away from the agent meanwhile.
  // The first pass first rolls back the generator runs that an earlier
  // daemon left open when it died. A plan whose generator failed is
  // reported once and not run again until the plan (the catalog reconciles
  // into it) or PATH changes.
  void run(const Context& ctx);

 private:
  void refreshPlan(const Context& ctx, const localstore::AccountSession& session, const routingplan::Plan& plan);
  void recoverAbandonedRuns();

  // The plan (and PATH) whose generator last failed, by agent and model type.
  struct FailedGenerator {
    routingplan::Plan plan;
    std::string searchPath;
  };

  localstore::Store& store_;
  std::mutex& mu_;
  routingplan::RouteTable& table_;
  const ManagedRefreshOptions options_;
  const log::StructuredLogger logger_;
  std::mutex passMu_;  // taken before mu_
  // Guarded by passMu_.
  bool recovered_ = false;
  std::map<std::string, FailedGenerator> failed_;
};

// Whether `plan` is still the agent's active plan exactly as stored. The
// caller holds the routing's lock.
bool managedRouteStillCurrentLocked(const routingplan::RouteTable& table, std::string_view account,
                                    const routingplan::Plan& plan);

}  // namespace orvane::taskdaemon
