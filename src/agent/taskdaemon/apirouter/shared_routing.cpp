#include "agent/taskdaemon/apirouter/shared_routing.h"

#include <algorithm>
#include <utility>

#include "agent/apiproxy/router.h"
#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "agent/net/http_types.h"
#include "agent/taskdaemon/apirouter/routing_action_value.h"
#include "agent/taskdaemon/routing/routing.h"
#include "common/unicode.h"
#include "platform/environment.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kRouterCloseLimit = std::chrono::seconds(3);
constexpr std::string_view kHttpPrefix = "http://";

void closeRouter(routingplan::ManagedRouter& router) {
  router.context.cancel();
  (void)router.runtime->close(std::chrono::steady_clock::now() + kRouterCloseLimit);
}

std::string withoutHttpPrefix(std::string_view address) {
  if (address.starts_with(kHttpPrefix)) address.remove_prefix(kHttpPrefix.size());
  return std::string(address);
}

// Keys in sorted order, as every reply of these actions is written.
json::Value routedReply(const std::string& address) {
  return json::Value{{"address", address}, {"running", true}, {"token", ""}};
}

}  // namespace

std::string routerAddressSetting() {
  const auto value = platform::environmentVariable("ORVANE_API_ROUTER_ADDRESS");
  if (!value || unicode::trimSpace(*value).empty()) return std::string(apiproxy::kDefaultListenAddress);
  return std::string(unicode::trimSpace(*value));
}

SharedRoutingOptions SharedRoutingOptions::fromSettings() {
  SharedRoutingOptions options;
  options.listenAddress = routerAddressSetting();
  options.agentKey = routingplan::routerKeySetting();
  return options;
}

SharedRouting::SharedRouting(localstore::Store& store, SharedRoutingOptions options)
    : store_(store),
      options_(std::move(options)),
      unavailable_(makeUnavailableRouting(store)),
      log_(options_.logger.value_or(log::StructuredLogger::processLogger())),
      table_(&store),
      // The trust store the platform client reads too.
      http_(net::ClientOptions{.caBundle = platform::environmentVariable("SSL_CERT_FILE").value_or("")}),
      managed_(store, mu_, table_,
               ManagedRefreshOptions{
                   .agentBusy = [this](std::string_view agentId) { return !activeTask(agentId).empty(); },
                   .router = [this] { return routerAccess(); },
                   .generator = options_.generator,
               },
               log_) {}

SharedRouting::~SharedRouting() { stopManagedProxies(); }

Result<std::unique_ptr<routingplan::ManagedRouter>> SharedRouting::startRouter(const Context& parent,
                                                                               apiproxy::Config config) {
  const Context ctx = Context::withCancel(parent);
  auto runtime = apiproxy::Runtime::create(options_.logger, config, {.clock = {}, .agentKey = options_.agentKey});
  if (!runtime) {
    ctx.cancel();
    return fail(runtime.error());
  }
  auto address = startAPIRouterWithRecovery(ctx, **runtime, config.listenAddress, options_.control);
  if (!address) {
    ctx.cancel();
    (void)(*runtime)->close(std::chrono::steady_clock::now() + kRouterCloseLimit);
    return fail(address.error());
  }
  auto router = std::make_unique<routingplan::ManagedRouter>();
  router->runtime = std::move(*runtime);
  router->context = ctx;
  router->address = std::move(*address);
  router->config = std::move(config);
  return router;
}

Status SharedRouting::startManagedAPIProxy(const Context& ctx) {
  const std::lock_guard lock(mu_);
  if (table_.apiRouter) return {};
  apiproxy::Config config;
  config.requireAgentPath = true;
  config.listenAddress = options_.listenAddress;
  auto router = startRouter(ctx, std::move(config));
  if (!router) {
    if (!isAddressInUse(router.error())) return fail(router.error());
    // Another program keeps the port: the daemon serves everything else,
    // and the router starts as soon as the port is free.
    log_.warn("shared API router waits for its port",
              {{"address", options_.listenAddress}, {"error", router.error()}});
    waitingForPort_ = true;
    workers_->start("router-port", [this, ctx] { startWhenPortFrees(ctx); });
    return {};
  }
  table_.apiRouter = std::move(*router);
  return {};
}

void SharedRouting::startWhenPortFrees(const Context& parent) {
  const Context ctx = Context::withCancel(parent);
  const auto ended = lifetime_.onDone([ctx] { ctx.cancel(); });
  auto pause = options_.portRetryFirst;
  while (!ctx.waitFor(pause)) {
    pause = std::min(pause * 2, options_.portRetryLast);
    if (!options_.control.tryListen(options_.listenAddress)) continue;
    const std::lock_guard lock(mu_);
    if (table_.apiRouter) break;  // an ensure started it meanwhile
    apiproxy::Config config;
    config.requireAgentPath = true;
    config.listenAddress = options_.listenAddress;
    config.providers = table_.allProvidersLocked();
    auto router = startRouter(parent, config);
    if (!router) {
      log_.warn("shared API router start failed", {{"address", options_.listenAddress}, {"error", router.error()}});
      continue;
    }
    table_.apiRouter = std::move(*router);
    log_.info("shared API router started", {{"address", table_.apiRouter->address}});
    break;
  }
  const std::lock_guard lock(mu_);
  waitingForPort_ = false;
}

std::optional<Error> SharedRouting::portHeldLocked() const {
  if (table_.apiRouter || !waitingForPort_) return std::nullopt;
  return portHeldError(options_.listenAddress, options_.control);
}

void SharedRouting::stopManagedProxies() {
  // A managed refresh still running ends first: it may hold a pending record.
  lifetime_.cancel();
  workers_->wait();
  std::unique_ptr<routingplan::ManagedRouter> router;
  {
    const std::lock_guard lock(mu_);
    router = std::move(table_.apiRouter);
    table_.apiProviders.clear();
  }
  // Closing waits for the router's requests in flight; never under the lock.
  if (router) closeRouter(*router);
}

routingplan::RouterAccess SharedRouting::routerAccess() {
  const std::lock_guard lock(mu_);
  return routerAccessLocked();
}

routingplan::RouterAccess SharedRouting::routerAccessLocked() const {
  return {table_.apiRouter ? table_.apiRouter->address : std::string(kHttpPrefix) + options_.listenAddress,
          options_.agentKey};
}

void SharedRouting::startManagedRefreshWorker() {
  workers_->start("route-config", [this] { refreshManagedRouteConfigs(lifetime_); });
}

json::Value SharedRouting::routerReplyLocked() const { return routedReply(table_.apiRouter->address); }

void SharedRouting::restoreProvidersLocked(const std::string& agentId,
                                           std::optional<std::vector<apiproxy::Provider>> previous) {
  if (previous) table_.apiProviders[agentId] = std::move(*previous);
  else table_.apiProviders.erase(agentId);
}

Result<std::optional<json::Value>> SharedRouting::ensureActivePlanLocked(std::string_view agentId,
                                                                        bool ownProviders) {
  // An unreadable session counts as nobody signed in.
  const auto session = localstore::readAccountSession(store_);
  if (!session || session->accountId.empty()) return std::nullopt;
  const std::string& account = session->accountId;
  auto stored = table_.routePlansLocked(account);
  if (!stored) return fail(stored.error());

  const auto active = stored->active.find(std::string(agentId));
  if (active != stored->active.end()) {
    const auto plan = std::find_if(stored->plans.begin(), stored->plans.end(), [&](const routingplan::Plan& p) {
      return p.agentId == agentId && p.modelType == active->second;
    });
    if (plan != stored->plans.end() && plan->isDirect()) {
      return json::Value{{"address", ""}, {"connectionMode", "direct"}, {"running", false}, {"token", ""}};
    }
    // The active plan's providers win over the agent's own list.
    if (auto replaced = table_.replaceRoutesLocked(account, std::move(stored->plans), stored->active); !replaced) {
      return fail(replaced.error());
    }
    if (!table_.apiRouter) {
      if (auto held = portHeldLocked()) return fail(*held);
      return fail("local API router is unavailable");
    }
    return routerReplyLocked();
  }

  bool reset = false;
  auto found = store_.get(localstore::apiResetKey(agentId), [&](const json::Value& value) -> Status {
    if (!value.is_boolean()) return fail("invalid agent API reset marker");
    reset = value.get<bool>();
    return {};
  });
  if (!found) return fail(found.error());
  if (reset && ownProviders) return fail("请先为此 Agent 应用 API 配置");
  return std::nullopt;
}

Result<json::Value> SharedRouting::ensureAgentProxy(std::string_view agentIdText, const json::Value& proxy) {
  if (unicode::trimSpace(agentIdText).empty()) return fail("agent id is required");
  const std::string agentId(agentIdText);
  if (proxy.is_null()) return fail("invalid API router configuration");
  auto decoded = apiproxy::configFromValue(proxy);
  if (!decoded) return fail("invalid API router configuration");
  apiproxy::Config config = std::move(*decoded);
  config.listenAddress = options_.listenAddress;
  config.requireAgentPath = true;
  config.authToken.clear();
  std::vector<apiproxy::Provider> own = std::exchange(config.providers, {});

  const std::lock_guard lock(mu_);
  auto planned = ensureActivePlanLocked(agentId, !own.empty());
  if (!planned) return fail(planned.error());
  if (*planned) return std::move(**planned);

  std::optional<std::vector<apiproxy::Provider>> previous;
  if (const auto it = table_.apiProviders.find(agentId); it != table_.apiProviders.end()) previous = it->second;
  table_.apiProviders[agentId] = std::move(own);
  config.providers = table_.allProvidersLocked();

  if (table_.apiRouter) {
    config.listenAddress = withoutHttpPrefix(table_.apiRouter->address);
    if (auto reloaded = table_.apiRouter->runtime->reload(config); !reloaded) {
      restoreProvidersLocked(agentId, std::move(previous));
      return fail(reloaded.error());
    }
    table_.apiRouter->config = std::move(config);
    return routerReplyLocked();
  }
  if (auto held = portHeldLocked()) {
    restoreProvidersLocked(agentId, std::move(previous));
    return fail(*held);
  }
  // The router did not start with the daemon; this one lives until Close.
  auto router = startRouter(Context::background(), std::move(config));
  if (!router) {
    restoreProvidersLocked(agentId, std::move(previous));
    return fail(router.error());
  }
  table_.apiRouter = std::move(*router);
  return routerReplyLocked();
}

Result<json::Value> SharedRouting::agentProxyStatus(std::string_view agentId) {
  const std::lock_guard lock(mu_);
  if (auto held = portHeldLocked()) return fail(*held);
  const auto list = table_.apiProviders.find(std::string(agentId));
  if (table_.apiRouter && list != table_.apiProviders.end() && !list->second.empty()) {
    return routedReply(table_.apiRouter->address + "/agents/" + net::pathEscape(agentId));
  }
  return json::Value{{"address", ""}, {"running", false}};
}

Status SharedRouting::stopAgentProxy(std::string_view agentId) {
  const std::lock_guard lock(mu_);
  table_.apiProviders.erase(std::string(agentId));
  if (!table_.apiRouter) return {};
  apiproxy::Config config = table_.apiRouter->config;
  config.providers = table_.allProvidersLocked();
  if (auto reloaded = table_.apiRouter->runtime->reload(config); !reloaded) return reloaded;
  table_.apiRouter->config = std::move(config);
  return {};
}

Status SharedRouting::clearAgentProxies() {
  const std::lock_guard lock(mu_);
  table_.apiProviders.clear();
  if (!table_.apiRouter) return {};
  apiproxy::Config config = table_.apiRouter->config;
  config.providers.clear();
  if (auto reloaded = table_.apiRouter->runtime->reload(config); !reloaded) return reloaded;
  table_.apiRouter->config = std::move(config);
  return {};
}

Result<json::Value> SharedRouting::routingAction(std::string_view action, const json::Value& value) {
  // Nothing that points an agent at the router goes on while it has no
  // port; taking a configuration back always can.
  if (action != "routing_rollback") {
    const std::lock_guard lock(mu_);
    if (auto held = portHeldLocked()) return fail(*held);
  }
  const bool delegated =
      action == "routing_verify" || action == "routing_refresh_candidate" || action == "routing_refresh_types";
  auto request = decodeRoutingActionValue(value);
  if (!request) return fail(request.error());
  if (!delegated) return transactionAction(action, *request);
  if (action == "routing_verify") {
    const std::string& agentId = request->plan.agentId;
    if (agentId.empty()) return fail("请选择要配置的 Agent");
    // The agent decides how its own API is spoken to, whatever was sent.
    request->candidate.protocol = std::string(routingplan::protocolFor(agentId));
    request->candidate.authMode = std::string(routingplan::authModeFor(agentId));
    return verifyRouteAPI(agentId, std::move(request->candidate));
  }
  if (action == "routing_refresh_candidate") return refreshRouteCandidate(request->candidate.id, request->plan);
  auto body = refreshRouteTypes(request->apiUrl);
  if (!body) return fail(body.error());
  return json::parse(*body);
}

bool SharedRouting::agentConfigPendingLocked(std::string_view agentId) {
  dropExpiredLocked();
  return std::any_of(table_.routePending.begin(), table_.routePending.end(),
                     [&](const auto& entry) { return entry.second->plan.agentId == agentId; });
}

bool SharedRouting::agentConfigPending(std::string_view agentId) {
  const std::lock_guard lock(mu_);
  return agentConfigPendingLocked(agentId);
}

Status SharedRouting::resetAgentAPI(const Context& ctx, std::string_view agentIdText) {
  const std::lock_guard lock(mu_);
  if (const auto err = ctx.err()) return fail(*err);
  if (unicode::trimSpace(agentIdText).empty()) return fail("agent is required");
  const std::string agentId(agentIdText);
  if (table_.store() == nullptr) return fail("local state is unavailable");
  if (agentConfigPendingLocked(agentId)) return fail("此 Agent 正在应用配置，请完成后重试安装");

  std::optional<std::vector<apiproxy::Provider>> previous;
  if (auto it = table_.apiProviders.find(agentId); it != table_.apiProviders.end()) {
    previous = std::move(it->second);
    table_.apiProviders.erase(it);
  }
  std::optional<apiproxy::Config> previousConfig;
  // Puts the list and the router back; the router's failure joins `cause`.
  const auto undo = [&](Error cause) -> Status {
    restoreProvidersLocked(agentId, std::move(previous));
    if (!previousConfig) return fail(std::move(cause));
    if (auto reloaded = table_.apiRouter->runtime->reload(*previousConfig); !reloaded) {
      table_.apiRouter->config = *previousConfig;
      return fail(Error::join({std::move(cause), reloaded.error()}));
    }
    table_.apiRouter->config = *previousConfig;
    return fail(std::move(cause));
  };

  if (table_.apiRouter) {
    previousConfig = table_.apiRouter->config;
    apiproxy::Config config = *previousConfig;
    config.providers = table_.allProvidersLocked();
    if (auto reloaded = table_.apiRouter->runtime->reload(config); !reloaded) {
      // The router still serves what it did; only the list goes back.
      previousConfig.reset();
      return undo(reloaded.error());
    }
    table_.apiRouter->config = std::move(config);
  }
  if (auto reset = store_.resetAgentAPI(agentId); !reset) return undo(reset.error());

  std::erase_if(table_.routeVerified, [&](const auto& entry) { return entry.second.agentId == agentId; });
  ++table_.routeAPIReset[agentId];
  return {};
}

RoutingFactory sharedRouting(SharedRoutingOptions options) {
  return [options = std::move(options)](localstore::Store& store) -> std::unique_ptr<RoutingService> {
    return std::make_unique<SharedRouting>(store, options);
  };
}

}  // namespace orvane::taskdaemon
