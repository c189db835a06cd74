#include "agent/taskdaemon/apirouter/route_status.h"

#include <algorithm>
#include <set>

namespace orvane::taskdaemon {
namespace {

using routingplan::Candidate;
using routingplan::Plan;

Candidate publicForm(Candidate candidate) {
  candidate.apiKey.clear();
  candidate.secretRef.clear();
  return candidate;
}

// Members in key order; "connectionMode" only for a direct plan.
json::Value statusValue(bool direct, std::string_view alert, bool credentialsPending,
                        const std::vector<std::string>& unavailable, bool configUpdateRequired,
                        const std::optional<Candidate>& preferred, bool restartRequired) {
  json::Value status = json::Value::object();
  status["apiAlertStatus"] = alert;
  status["configUpdateRequired"] = configUpdateRequired;
  if (direct) status["connectionMode"] = routingplan::kDirect;
  status["credentialsPending"] = credentialsPending;
  status["preferred"] = preferred ? routingplan::toJson(*preferred) : json::Value();
  status["restartRequired"] = restartRequired;
  status["unavailableModels"] = json::Value(unavailable);
  return status;
}

json::Value directStatus(const Plan& plan) {
  std::optional<Candidate> preferred;
  if (plan.candidates.size() == 1) {
    preferred = publicForm(plan.candidates.front());
    preferred->hasKey = !plan.candidates.front().apiKey.empty();
  }
  return statusValue(true, "", false, {}, false, preferred, plan.restartRequired);
}

}  // namespace

json::Value routeStatus(const Plan& plan, const apiproxy::Runtime* router) {
  if (plan.isDirect()) return directStatus(plan);
  const std::vector<apiproxy::Provider> providers = plan.providers();

  std::optional<Candidate> fallback;
  std::set<std::string> pendingModels;
  for (const Candidate& candidate : plan.candidates) {
    if (candidate.source != routingplan::kSourcePlatform || candidate.remoteStatus != routingplan::kStatusReady ||
        !candidate.apiKey.empty() || candidate.models.empty()) {
      continue;
    }
    if (!fallback) {
      fallback = candidate;
      fallback->secretRef.clear();
    }
    pendingModels.insert(candidate.models.begin(), candidate.models.end());
  }

  std::set<std::string> usable;
  std::vector<std::string> unavailable;
  for (const std::string& model : plan.models()) {
    bool served = false;
    for (const apiproxy::Provider& provider : providers) {
      if (std::find(provider.models.begin(), provider.models.end(), model) == provider.models.end()) continue;
      if (router == nullptr || router->modelAvailable(provider.id, model, provider.protocol)) {
        usable.insert(provider.id);
        served = true;
      }
    }
    if (!served && !pendingModels.contains(model)) unavailable.push_back(model);
  }

  std::optional<Candidate> preferred;
  for (const Candidate& candidate : plan.candidates) {
    if (usable.contains(plan.agentId + ":" + plan.modelType + ":" + candidate.id)) {
      preferred = publicForm(candidate);
      break;
    }
  }
  if (!preferred) preferred = fallback;
  const std::string_view alert = !preferred ? "unavailable" : !unavailable.empty() ? "partial" : "";
  return statusValue(false, alert, fallback.has_value(), unavailable, plan.configUpdateRequired, preferred,
                     plan.restartRequired);
}

}  // namespace orvane::taskdaemon
