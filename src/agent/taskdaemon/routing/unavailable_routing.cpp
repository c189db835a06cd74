#include <mutex>

#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "agent/taskdaemon/routing/routing.h"

namespace orvane::taskdaemon {
namespace {

class UnavailableRouting final : public RoutingService {
 public:
  explicit UnavailableRouting(localstore::Store& store) : store_(store) {}

  Status startManagedAPIProxy(const Context&) override { return {}; }
  void stopManagedProxies() override {}
  void runCatalogRefresh(const Context& ctx) override { ctx.wait(); }

  Result<json::Value> ensureAgentProxy(std::string_view, const json::Value&) override {
    return fail(notAvailable("the shared API router"));
  }
  Result<json::Value> agentProxyStatus(std::string_view) override {
    // Nothing is served without a router.
    json::Value status = json::Value::object();
    status["running"] = false;
    status["address"] = "";
    return status;
  }
  Status stopAgentProxy(std::string_view) override { return fail(notAvailable("the shared API router")); }
  Status clearAgentProxies() override { return fail(notAvailable("the shared API router")); }
  Result<json::Value> refreshAPICatalog(const Context&, std::string_view) override {
    return fail(notAvailable("API catalog refresh"));
  }
  Result<json::Value> routingAction(std::string_view action, const json::Value&) override {
    return fail(notAvailable(action));
  }

  Status putRoutingState(std::string_view key, std::string_view valueText) override {
    const std::lock_guard lock(mu_);
    if (key == localstore::kAccountAuthSessionKey) {
      auto sealed = localstore::sealAuthSession(store_, valueText);
      if (!sealed) return fail(sealed.error());
      return store_.putRaw(key, *sealed);
    }
    // A configuration cache belongs to the account signed in now.
    auto session = localstore::readAccountSession(store_);
    if (!session) return fail(session.error());
    const std::string& account = session->accountId;
    if (account.empty() || !key.ends_with(":" + account)) return fail("account changed before configuration commit");
    auto sealed = localstore::sealSecrets(store_, key, valueText);
    if (!sealed) return fail(sealed.error());
    return store_.putRaw(key, *sealed);
  }

  Status resetAgentAPI(const Context& ctx, std::string_view) override {
    if (const auto err = ctx.err()) return fail(*err);
    return fail(notAvailable("API routing reset"));
  }
  bool agentConfigPending(std::string_view) override { return false; }

 private:
  localstore::Store& store_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<RoutingService> makeUnavailableRouting(localstore::Store& store) {
  return std::make_unique<UnavailableRouting>(store);
}

}  // namespace orvane::taskdaemon
