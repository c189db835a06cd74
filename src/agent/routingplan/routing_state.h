#pragma once
// The records that the daemon's API routing shares: the API subscription
// catalog as stored, the route configurations in progress and the verified
// own APIs held in memory, and the per-agent reset generation.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/modelcatalog/modelcatalog.h"
#include "agent/routingplan/plan.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::routingplan {

// One channel of the catalog.
struct CatalogGroup {
  std::string id;
  std::string name;
  std::string groupType;  // the model category it belongs to
  std::string key;        // empty until prepared
  std::int64_t sortOrder = 0;
  std::string multiplier;
};

// Which groups serve a model.
struct CatalogModel {
  std::string id;
  std::string modelType;
  std::vector<std::string> groupIds;
};

// The catalog as the platform sends it; other members of the stored
// snapshot are not read.
struct RoutingCatalog {
  std::string platformId;
  std::string url;
  std::vector<CatalogGroup> groups;
  std::vector<CatalogModel> models;
  std::vector<modelcatalog::Type> modelTypes;
};
Result<RoutingCatalog> decodeRoutingCatalog(const json::Value& value);

using Clock = std::chrono::steady_clock;
using ActiveMap = std::map<std::string, std::string>;  // agent id to model type

// A route configuration in progress. The managed configuration refresh
// files records with only account, plan and created.
inline constexpr auto kRoutePendingLifetime = std::chrono::seconds(900);
struct RoutePending {
  std::string account;
  std::string apiUrl;
  Plan plan;  // as prepared, keys in the clear
  std::vector<Plan> before;
  ActiveMap active;
  bool committed = false;
  Clock::time_point created;
};

// An own API that passed verification, kept under its candidate id.
inline constexpr auto kRouteVerifiedLifetime = std::chrono::seconds(3600);
struct RouteVerified {
  std::string account;
  std::string agentId;
  Candidate candidate;  // id "custom:...", key in the clear
  Clock::time_point created;
};

// Per agent, how often its API configuration was reset; a verification
// that saw another generation when it began is discarded.
using RouteAPIReset = std::map<std::string, std::uint64_t>;

}  // namespace orvane::routingplan
