// The parameters handed to an agent's configuration generator.

#include <map>

#include "agent/routingplan/plan.h"

namespace orvane::routingplan {

json::Value Plan::configParameters(const RouterAccess& router) const {
  std::map<std::string, json::Value> parameters;
  json::Value modelList = json::Value::array();
  for (const std::string& model : models()) modelList.push_back(model);
  parameters["agentId"] = agentId;
  parameters["models"] = std::move(modelList);
  if (isDirect() && candidates.size() == 1) {
    const Candidate& own = candidates.front();
    parameters["modelType"] = directModelType;
    parameters["mappings"] = json::Value::array();
    parameters["connectionMode"] = std::string(kDirect);
    parameters["baseUrl"] = own.baseUrl;
    parameters["apiKey"] = own.apiKey;
    parameters["mainModel"] = mainModel;
    json::Value tiers;  // null without tiers
    for (const auto& [tier, model] : claudeTiers) tiers[tier] = model;
    parameters["claudeTiers"] = std::move(tiers);
  } else {
    json::Value mappingList = json::Value::array();
    for (const modelcatalog::Mapping& mapping : mappings) mappingList.push_back(modelcatalog::toJson(mapping));
    parameters["modelType"] = modelType;
    parameters["mappings"] = std::move(mappingList);
    parameters["connectionMode"] = std::string(kRouted);
    // The agent id goes into the address as it is.
    parameters["baseUrl"] = router.baseUrl + "/agents/" + agentId;
    parameters["apiKey"] = router.key;
  }
  json::Value out = json::Value::object();
  for (auto& [key, value] : parameters) out[key] = std::move(value);
  return out;
}

}  // namespace orvane::routingplan
