// A stored plan brought into line with the current API subscription catalog.

#include <algorithm>

#include "agent/routingplan/plan.h"

namespace orvane::routingplan {
namespace {

// The catalog's candidates as this plan can use them: the agent's protocol,
// ready, and only the models the category serves; none when the category is
// disabled or missing.
std::vector<Candidate> usable(const Plan& plan, const modelcatalog::Type& category,
                              const std::vector<Candidate>& catalog) {
  std::vector<Candidate> out;
  if (!category.enabled) return out;
  for (Candidate candidate : catalog) {
    candidate.protocol = std::string(protocolFor(plan.agentId));
    candidate.remoteStatus = std::string(kStatusReady);
    std::erase_if(candidate.models, [&](const std::string& model) { return !category.supports(model); });
    if (!candidate.models.empty()) out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace

Plan Plan::reconcile(const modelcatalog::Type& category, const std::vector<Candidate>& available) const {
  if (isDirect()) return *this;
  Plan out = *this;
  out.categoryName = category.displayName;
  out.mappings = category.mappings;
  std::vector<Candidate> ready = usable(*this, category, available);
  if (selectionMode == kSelectFollow) {
    out.candidates = std::move(ready);
    return out;
  }
  for (Candidate& candidate : out.candidates) {
    if (candidate.source != kSourcePlatform) {
      candidate.remoteStatus = std::string(kStatusUnavailable);
      continue;
    }
    const auto match =
        std::find_if(ready.begin(), ready.end(), [&](const Candidate& c) { return c.id == candidate.id; });
    if (match != ready.end()) {
      candidate = *match;
      continue;
    }
    // Kept in place, so the user's order survives the channel's return.
    candidate.remoteStatus = std::string(kStatusUnavailable);
    candidate.apiKey.clear();
    candidate.hasKey = false;
  }
  return out;
}

}  // namespace orvane::routingplan
