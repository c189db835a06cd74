#pragma once
// The routing's place in the daemon until the API routing is its own
// service: its actions in the action table, and the stand-in that answers
// them while no routing is built into this program.

#include <memory>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::taskdaemon {

// agent_proxy_ensure, agent_proxy_reload, agent_proxy_status,
// agent_proxy_stop, agent_proxy_clear_all, api_catalog_refresh and the
// routing_ actions.
void registerRoutingActions(ActionTable& table, std::shared_ptr<RoutingService> routing);

// The stand-in until the API routing is built: no router, no refresh; the
// routing actions answer notAvailable; putRoutingState stores the value as
// it came (account_auth_session with its access token sealed).
std::unique_ptr<RoutingService> makeUnavailableRouting(localstore::Store& store);

}  // namespace orvane::taskdaemon
