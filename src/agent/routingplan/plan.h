#pragma once
// How one agent reaches its language model: a routed plan sends the agent to
// the shared local API router, which forwards to an ordered list of platform
// channels; a direct plan points the agent at one API of the user's own.
// The daemon keeps one plan per account, agent and model category.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apiproxy/config.h"
#include "agent/modelcatalog/modelcatalog.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::routingplan {

inline constexpr std::string_view kRouted = "routed";
inline constexpr std::string_view kDirect = "direct";
inline constexpr std::string_view kSelectFollow = "follow";
inline constexpr std::string_view kSelectManual = "manual";
inline constexpr std::string_view kSourcePlatform = "platform";
inline constexpr std::string_view kSourceCustom = "custom";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusUnavailable = "unavailable";

// One upstream choice of a plan.
struct Candidate {
  std::string authMode;
  std::string verifiedModel;
  std::int64_t sortOrder = 0;
  std::vector<std::string> unavailableModels;
  std::string id;
  std::string source;
  std::string platformId;
  std::string groupId;
  std::string name;
  std::string baseUrl;
  std::string protocol;
  std::vector<std::string> models;
  std::string multiplier;
  std::string remoteStatus;
  bool hasKey = false;
  // The sealed key inside the state database; empty in memory.
  std::string secretRef;
  // The key in the clear; never leaves the daemon.
  std::string apiKey;

  bool operator==(const Candidate&) const = default;
};

// Where the shared router is and the key that agents present to it; the
// key is a setting whose default is the value agents have always been given.
inline constexpr std::string_view kDefaultRouterBaseUrl = "http://127.0.0.1:60011";
inline constexpr std::string_view kDefaultRouterKey = "ffuebf-ksxon";
struct RouterAccess {
  std::string baseUrl{kDefaultRouterBaseUrl};
  std::string key{kDefaultRouterKey};
};
// The router key from ORVANE_API_ROUTER_KEY when it is set and not blank,
// otherwise the default.
std::string routerKeySetting();

struct Plan {
  std::string connectionMode;
  std::string directModelType;
  std::string mainModel;
  // "opus", "sonnet", "haiku" to a model of the own API.
  std::map<std::string, std::string> claudeTiers;
  std::string agentId;
  std::string modelType;
  std::string selectionMode;
  std::vector<Candidate> candidates;
  std::vector<modelcatalog::Mapping> mappings;
  std::string categoryName;
  std::string appliedAt;
  std::string revision;
  std::string script;
  std::string interpreter;
  std::string configModelsHash;
  bool configUpdateRequired = false;
  bool restartRequired = false;

  bool operator==(const Plan&) const = default;

  bool isDirect() const { return connectionMode == kDirect; }
  // The plan checks, then validateCandidates; the first failure decides.
  Status validate() const;

  // The models of the ready candidates (of any source for a direct plan,
  // platform ones otherwise), in order, each once.
  std::vector<std::string> models() const;
  // The router providers that carry the agent's routed traffic; none for a
  // direct plan.
  std::vector<apiproxy::Provider> providers() const;
  // The plan brought into line with the catalog: `category` is the plan's
  // model category (a zero one when the catalog lacks it), `available` the
  // catalog's candidates for it.
  Plan reconcile(const modelcatalog::Type& category, const std::vector<Candidate>& available) const;
  // The parameters of the agent's configuration generator, an object with
  // its keys in sorted order.
  json::Value configParameters(const RouterAccess& router = {}) const;
};

// The wire protocol an agent speaks, and how an own API takes its key.
std::string_view protocolFor(std::string_view agentId);
std::string_view authModeFor(std::string_view agentId);

// Orders by agentId, then modelType, byte by byte.
void sortPlans(std::vector<Plan>& plans);

Status validateCandidates(const std::vector<Candidate>& candidates);

json::Value toJson(const Candidate& candidate);
json::Value toJson(const Plan& plan);
// Lenient, as every stored or received record is read.
Result<Candidate> decodeCandidate(const json::Value& value);
Result<Plan> decodePlan(const json::Value& value);

}  // namespace orvane::routingplan
