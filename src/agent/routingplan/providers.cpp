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
    if (!mapping.Enabled) continue;
    mapped.push_back({mapping.Kind, mapping.MatchType, mapping.ID, mapping.Source, mapping.Target, mapping.Priority});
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
    provider.ID = agentId + ":" + modelType + ":" + candidate.id;
    provider.AgentID = agentId;
    provider.ModelType = modelType;
    provider.Name = candidate.name;
    provider.Protocol = candidate.protocol;
    provider.BaseURL = candidate.baseUrl;
    provider.APIKey = candidate.apiKey;
    provider.Model = candidate.models.front();
    provider.Enabled = true;
    provider.Priority = static_cast<std::int64_t>(position);
    provider.Models = candidate.models;
    provider.Mappings = mapped;
    // The router authenticates each request the way its protocol requires.
    provider.AuthMode = "request";
    out.push_back(std::move(provider));
  }
  return out;
}

}  // namespace orvane::routingplan
