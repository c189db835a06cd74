// What a plan offers: its model names and the router providers that carry
// its routed traffic.

#include <set>

#include "agent/routingplan/plan.h"

namespace orvane::routingplan {

std::vector<std::string> Plan::models() const {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const Candidate& candidate : candidates) {
    if (candidate.remoteStatus != kStatusReady) continue;
    if (!isDirect() && candidate.source != kSourcePlatform) continue;
    for (const std::string& model : candidate.models) {
      if (seen.insert(model).second) out.push_back(model);
    }
  }
  return out;
}

std::vector<apiproxy::Provider> Plan::providers() const {
  if (isDirect()) return {};
  std::vector<apiproxy::ModelMapping> mapped;
  for (const modelcatalog::Mapping& mapping : mappings) {
    if (!mapping.enabled) continue;
    mapped.push_back({mapping.kind, mapping.matchType, mapping.id, mapping.source, mapping.target, mapping.priority});
  }
  const std::string_view agentProtocol = protocolFor(agentId);
  std::vector<apiproxy::Provider> out;
  // A skipped candidate still takes its place in the priorities.
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const Candidate& candidate = candidates[position];
    if (candidate.source != kSourcePlatform || candidate.remoteStatus != kStatusReady || candidate.models.empty() ||
        candidate.apiKey.empty() || candidate.protocol != agentProtocol) {
      continue;
    }
    apiproxy::Provider provider;
    provider.id = agentId + ":" + modelType + ":" + candidate.id;
    provider.agentId = agentId;
    provider.modelType = modelType;
    provider.name = candidate.name;
    provider.protocol = candidate.protocol;
    provider.baseUrl = candidate.baseUrl;
    provider.apiKey = candidate.apiKey;
    provider.model = candidate.models.front();
    provider.enabled = true;
    provider.priority = static_cast<std::int64_t>(position);
    provider.models = candidate.models;
    provider.mappings = mapped;
    // The router authenticates each request the way its protocol requires.
    provider.authMode = "request";
    out.push_back(std::move(provider));
  }
  return out;
}

}  // namespace orvane::routingplan
