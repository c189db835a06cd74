#pragma once
// Whether an agent can reach its models right now, for one active plan:
// the channel tried first, the models without a usable channel, platform
// keys still pending, and the plan's regenerate and restart flags.

#include "agent/apiproxy/router.h"
#include "agent/routingplan/plan.h"
#include "common/json.h"

namespace orvane::taskdaemon {

// A channel is usable for a model when no router runs (`router` null) or
// the router's health records let the model through it. Keys are written
// in sorted order; no key or sealed key ever appears.
json::Value routeStatus(const routingplan::Plan& plan, const apiproxy::Runtime* router);

}  // namespace orvane::taskdaemon
