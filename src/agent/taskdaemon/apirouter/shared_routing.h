#pragma once
// The daemon's API routing around its one shared router: the router's start
// with the daemon, every agent's provider list merged into the router's one
// configuration, the agent proxy actions, and the reset of an agent's API
// routing before it is installed. Routing actions that are not built into
// this program yet are answered by the stand-in.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/apiproxy/config.h"
#include "agent/localstore/account_session.h"
#include "agent/net/http_client.h"
#include "agent/routingplan/plan.h"
#include "agent/routingplan/route_table.h"
#include "agent/routingplan/routing_state.h"
#include "agent/taskdaemon/apirouter/managed_refresh.h"
#include "agent/taskdaemon/apirouter/port_recovery.h"
#include "agent/taskdaemon/apirouter/routing_action_value.h"
#include "agent/taskdaemon/core/neighbours.h"
#include "agent/taskdaemon/core/workers.h"
#include "common/structured_log.h"

namespace orvane::taskdaemon {

// ORVANE_API_ROUTER_ADDRESS when it is set and not blank (tests give every
// daemon a router of its own), otherwise 127.0.0.1:60011.
std::string routerAddressSetting();

struct SharedRoutingOptions {
  // Where the router listens.
  std::string listenAddress{apiproxy::kDefaultListenAddress};
  // The key agents present on their paths.
  std::string agentKey{routingplan::kDefaultRouterKey};
  // The age of pending route configurations; the steady clock when empty.
  std::function<routingplan::Clock::time_point()> clock;
  ListenerControl control = ListenerControl::system();
  // While another program holds the router's port, the pause between two
  // tries of it grows from the first to the last.
  std::chrono::milliseconds portRetryFirst{100};
  std::chrono::milliseconds portRetryLast{1000};
  // The router's records; the process log when empty.
  std::optional<log::StructuredLogger> logger;
  // The pause between two passes of the catalog refresh loop.
  std::chrono::steady_clock::duration catalogInterval = std::chrono::seconds(300);
  // The managed configuration refresh's generators.
  configscript::Options generator;

  // The address and key settings, everything else as above.
  static SharedRoutingOptions fromSettings();
};

class SharedRouting final : public RoutingService {
 public:
  // The store outlives the service.
  SharedRouting(localstore::Store& store, SharedRoutingOptions options);
  ~SharedRouting() override;

  Status startManagedAPIProxy(const Context& ctx) override;
  void stopManagedProxies() override;
  void runCatalogRefresh(const Context& ctx) override;

  Result<json::Value> ensureAgentProxy(std::string_view agentId, const json::Value& proxy) override;
  Result<json::Value> agentProxyStatus(std::string_view agentId) override;
  Status stopAgentProxy(std::string_view agentId) override;
  Status clearAgentProxies() override;
  Result<json::Value> refreshAPICatalog(const Context& ctx, std::string_view apiUrl) override;
  Result<json::Value> routingAction(std::string_view action, const json::Value& value) override;

  Status putRoutingState(std::string_view key, std::string_view valueText) override;
  Status resetAgentAPI(const Context& ctx, std::string_view agentId) override;
  bool agentConfigPending(std::string_view agentId) override;
  void bindActiveTasks(ActiveTaskLookup lookup) override { activeTask_ = std::move(lookup); }

  // Own APIs (own_api.cpp). A newly entered API: its models listed, its
  // protocol proven, and the candidate (id "custom:" + a new route id) kept
  // with its key for the plan's commit. The reply is the candidate without
  // its key.
  Result<json::Value> verifyRouteAPI(std::string_view agentId, routingplan::Candidate candidate);
  // The models of an own API listed again: a committed plan's candidate of
  // the plan's agent and model type, else a verified one of the same
  // account and agent.
  Result<json::Value> refreshRouteCandidate(std::string_view candidateId, const routingplan::Plan& plan);
  // What both run outside the lock; stores nothing when the agent's API
  // was reset (`generation` moved), a task of it started, or the account
  // changed meanwhile.
  Result<json::Value> discoverRouteAPI(const std::string& account, const std::string& agentId,
                                       std::uint64_t generation, routingplan::Candidate candidate);

  // The route configuration transaction and the routing views
  // (route_transaction.cpp): routing_prepare, routing_commit,
  // routing_finish, routing_rollback, routing_snapshot, routing_ack_restart.
  Result<json::Value> transactionAction(std::string_view action, const RoutingActionValue& request);

  // Model categories and platform channels (model_types.cpp). Fetches the
  // platform's categories, checks and stores them and brings the account's
  // plans into line; the reply is the platform's body as received.
  Result<std::string> refreshRouteTypes(std::string_view apiUrl);
  // Withdraws every platform channel of the account, when it is still the
  // one signed in with that token.
  Status revokePlatformRoutes(std::string_view account, std::string_view accessToken);

  // One pass of the managed route configuration refresh (passes never
  // overlap); at start, every loop pass and after a successful catalog
  // refresh.
  void refreshManagedRouteConfigs(const Context& ctx) { managed_.run(ctx); }

  // The API subscription catalog (catalog_refresh.cpp). Asks the platform
  // to make the keys of the catalog's keyless channels that active plans'
  // categories use, at most four at once; whether any request started.
  bool prepareCatalogKeys(const Context& ctx, const std::string& apiUrl, const localstore::AccountSession& session,
                          const routingplan::RoutingCatalog& catalog);
  // Checks the snapshot, brings the account's plans into line with it and
  // stores it (channel keys sealed), while the account and token are still
  // the ones signed in.
  Status applyCatalogSnapshot(const std::string& apiUrl, const std::string& account, const std::string& accessToken,
                              const json::Value& snapshot);

  // Runs `fn` on the routing state under the routing's lock.
  template <typename Fn>
  decltype(auto) withRoutes(Fn&& fn) {
    const std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(table_);
  }

 private:
  // Makes and starts a router with `config` under a child of `parent`.
  Result<std::unique_ptr<routingplan::ManagedRouter>> startRouter(const Context& parent, apiproxy::Config config);
  // Drops configurations older than their lifetime; whether one of the
  // agent's is left, for any account.
  bool agentConfigPendingLocked(std::string_view agentId);
  // The routed plans' road of an ensure: a reply when the agent has an
  // active plan, nullopt when its own list decides.
  Result<std::optional<json::Value>> ensureActivePlanLocked(std::string_view agentId, bool ownProviders);
  // Puts the agent's list back as it was before a failed change.
  void restoreProvidersLocked(const std::string& agentId,
                              std::optional<std::vector<apiproxy::Provider>> previous);
  json::Value routerReplyLocked() const;
  // While the router waits for its port: the error that names the port and
  // its holder; nothing otherwise.
  std::optional<Error> portHeldLocked() const;
  // Tries the port with a growing pause and starts the router once it is
  // free, until `ctx` or the routing's lifetime ends.
  void startWhenPortFrees(const Context& ctx);
  std::string activeTask(std::string_view agentId) const { return activeTask_ ? activeTask_(agentId) : ""; }
  // What generator parameters tell agents about the router: its bound
  // address while it runs, else the configured one, and the agents' key.
  routingplan::RouterAccess routerAccess();
  Status applyCatalogSnapshotLocked(const std::string& apiUrl, const std::string& account,
                                    const std::string& accessToken, const json::Value& snapshot);
  // GET of the account's catalog under `ctx`.
  Result<std::unique_ptr<net::ClientResponse>> fetchCatalog(const Context& ctx, const std::string& apiUrl,
                                                            const std::string& accessToken);
  // One key request; failures are only logged.
  void prepareGroupKey(const Context& ctx, const std::string& apiUrl, const std::string& accessToken,
                       const std::string& groupId);
  routingplan::RouterAccess routerAccessLocked() const;
  // The pending configurations' clock.
  routingplan::Clock::time_point now() const;
  // Drops pending configurations and verified own APIs past their lifetime.
  void dropExpiredLocked();
  struct Acting;
  Result<json::Value> transactionActionLocked(std::string_view action, const RoutingActionValue& request);
  Result<json::Value> prepareLocked(const RoutingActionValue& request, const Acting& acting);
  Result<json::Value> commitLocked(const std::string& token, const Acting& acting);
  Result<json::Value> rollbackLocked(const std::string& token, const Acting& acting);
  Result<json::Value> snapshotLocked(const Acting& acting);
  Result<json::Value> ackRestartLocked(const std::string& agentId, const Acting& acting);
  // Runs the managed refresh on a worker of the routing's own, which
  // stopManagedProxies cancels and waits for.
  void startManagedRefreshWorker();

  localstore::Store& store_;
  const SharedRoutingOptions options_;
  const std::unique_ptr<RoutingService> unavailable_;
  const log::StructuredLogger log_;
  std::mutex catalogMu_;  // one catalog refresh at a time; taken before mu_
  std::mutex mu_;         // guards table_
  routingplan::RouteTable table_;
  // Set while another program holds the router's port; cleared once the
  // router has started.
  bool waitingForPort_ = false;
  ActiveTaskLookup activeTask_;
  // Own APIs and the platform's categories; it pools its connections.
  net::HttpClient http_;
  ManagedRouteRefresh managed_;
  // Background work of the routing itself; `lifetime_` ends it.
  const Context lifetime_ = Context::withCancel(Context::background());
  const std::shared_ptr<Workers> workers_ = Workers::create();
};

// The daemon's routing factory for the real program.
RoutingFactory sharedRouting(SharedRoutingOptions options = SharedRoutingOptions::fromSettings());

}  // namespace orvane::taskdaemon
