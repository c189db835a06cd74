#pragma once
// The shared router's one provider list, merged from every agent's list.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apiproxy/config.h"

namespace orvane::routingplan {

// Agent id to that agent's router providers.
using ProviderLists = std::map<std::string, std::vector<apiproxy::Provider>>;

// Agents in byte order, each provider stamped with its agent; providers of
// one identity fold into the first (the smaller priority, the union of
// models and patterns); ids that still collide get "-" and the short
// identity; ordered by priority, then id.
std::vector<apiproxy::Provider> mergeProviders(const ProviderLists& lists);

// What makes two providers the same upstream for the same agent: compact
// JSON of the agent, id, normalised address, protocols, key, model, flags,
// authentication, headers and query.
std::string providerIdentity(const apiproxy::Provider& provider);
// The first 4 bytes of the identity's SHA-256, as 8 hex digits.
std::string shortProviderIdentity(std::string_view identity);

}  // namespace orvane::routingplan
