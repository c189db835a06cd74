#pragma once
// What the daemon uses of its neighbouring services: the API routing and
// platform client, and the agent job runner. The daemon receives them as
// interfaces; until a service is built, its stand-in answers that it is not
// available (and keeps the state writes the daemon needs).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "agent/taskdaemon/ipc/job_request.h"
#include "common/structured_log.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::taskdaemon {

// "<what> is not available yet": the reply of operations whose service has
// not been built into this program.
Error notAvailable(std::string_view what);

// The daemon's shared API router, the routing actions and the routing state.
class RoutingService {
 public:
  virtual ~RoutingService() = default;

  // Starts the shared API router when there is none; called once by Serve.
  virtual Status startManagedAPIProxy(const Context& ctx) = 0;
  // Stops the shared API router and forgets the providers; called by Close.
  virtual void stopManagedProxies() = 0;
  // The catalog refresh loop; returns only when ctx ends.
  virtual void runCatalogRefresh(const Context& ctx) = 0;

  virtual Result<json::Value> ensureAgentProxy(std::string_view agentId, const json::Value& proxy) = 0;
  // Fails only while the router cannot have its port.
  virtual Result<json::Value> agentProxyStatus(std::string_view agentId) = 0;
  virtual Status stopAgentProxy(std::string_view agentId) = 0;
  virtual Status clearAgentProxies() = 0;
  virtual Result<json::Value> refreshAPICatalog(const Context& ctx, std::string_view apiUrl) = 0;
  virtual Result<json::Value> routingAction(std::string_view action, const json::Value& value) = 0;

  // The state keys that belong to the routing ("account_auth_session" and
  // the "agent-api-config-cache:" keys), with the unwrapped value's text.
  virtual Status putRoutingState(std::string_view key, std::string_view valueText) = 0;
  // Clears the agent's API routing (the before-install hook of install tasks).
  virtual Status resetAgentAPI(const Context& ctx, std::string_view agentId) = 0;
  // Whether an uncommitted route configuration exists for the agent.
  virtual bool agentConfigPending(std::string_view agentId) = 0;

  // The agent's running or cancelling task, empty when it has none. The
  // routing calls it only without holding its own lock.
  using ActiveTaskLookup = std::function<std::string(std::string_view agentId)>;
  // Given once, before the daemon serves.
  virtual void bindActiveTasks(ActiveTaskLookup) {}
};

// Built once the state database is open; the store outlives the service.
using RoutingFactory = std::function<std::unique_ptr<RoutingService>(localstore::Store& store)>;

// One install, upgrade or uninstall job. The result is the job runner's JSON
// record; a failed job may still carry a result (a job that needs a restart
// reports both).
struct JobOutcome {
  json::Value result;
  std::optional<Error> error;
};
using Runner =
    std::function<JobOutcome(const Context& ctx, const JobRequest& job, const log::StructuredLogger& logger)>;

// The stand-in for the job runner until it is built.
Runner unavailableRunner();

}  // namespace orvane::taskdaemon
