#include "agent/routingplan/plan.h"

#include <algorithm>

#include "agent/modelcatalog/records.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/environment.h"

namespace orvane::routingplan {
namespace {

using json::field;
using json::omitEmpty;

constexpr auto kCandidateRecord = json::record<Candidate>(
    "routingplan.Candidate",
    field("authMode", &Candidate::authMode, omitEmpty),
    field("verifiedModel", &Candidate::verifiedModel, omitEmpty),
    field("sortOrder", &Candidate::sortOrder),
    field("unavailableModels", &Candidate::unavailableModels, omitEmpty),
    field("id", &Candidate::id),
    field("source", &Candidate::source),
    field("platformId", &Candidate::platformId, omitEmpty),
    field("groupId", &Candidate::groupId, omitEmpty),
    field("name", &Candidate::name),
    field("baseUrl", &Candidate::baseUrl),
    field("protocol", &Candidate::protocol),
    field("models", &Candidate::models),
    field("multiplier", &Candidate::multiplier, omitEmpty),
    field("remoteStatus", &Candidate::remoteStatus),
    field("hasKey", &Candidate::hasKey),
    field("secretRef", &Candidate::secretRef, omitEmpty),
    field("apiKey", &Candidate::apiKey, omitEmpty));

constexpr auto kPlanRecord = json::record<Plan>(
    "routingplan.Plan",
    field("connectionMode", &Plan::connectionMode, omitEmpty),
    field("directModelType", &Plan::directModelType, omitEmpty),
    field("mainModel", &Plan::mainModel, omitEmpty),
    field("claudeTiers", &Plan::claudeTiers, omitEmpty),
    field("agentId", &Plan::agentId),
    field("modelType", &Plan::modelType),
    field("selectionMode", &Plan::selectionMode),
    field("candidates", &Plan::candidates, kCandidateRecord),
    // A plan without mappings has none at all (null), as the models hash
    // reads it.
    field("mappings", &Plan::mappings, modelcatalog::kMappingRecord, json::nullWhenEmpty),
    field("categoryName", &Plan::categoryName),
    field("appliedAt", &Plan::appliedAt, omitEmpty),
    field("revision", &Plan::revision),
    field("script", &Plan::script, omitEmpty),
    field("interpreter", &Plan::interpreter, omitEmpty),
    field("configModelsHash", &Plan::configModelsHash, omitEmpty),
    field("configUpdateRequired", &Plan::configUpdateRequired),
    field("restartRequired", &Plan::restartRequired));

}  // namespace

std::string routerKeySetting() {
  const auto value = platform::environmentVariable("ORVANE_API_ROUTER_KEY");
  if (!value || unicode::trimSpace(*value).empty()) return std::string(kDefaultRouterKey);
  return *value;
}

std::string_view protocolFor(std::string_view agentId) {
  if (agentId == "codex" || agentId == "chatgpt") return "openai-responses";
  if (agentId == "gemini") return "gemini-generate-content";
  if (agentId == "claude-code" || agentId == "claude-desktop" || agentId == "deepseek-harness") {
    return "anthropic-messages";
  }
  return "openai-chat";
}

std::string_view authModeFor(std::string_view agentId) {
  if (agentId == "gemini") return "x-goog-api-key";
  if (agentId == "deepseek-harness") return "x-api-key";
  return "bearer";
}

void sortPlans(std::vector<Plan>& plans) {
  std::stable_sort(plans.begin(), plans.end(), [](const Plan& a, const Plan& b) {
    if (a.agentId != b.agentId) return a.agentId < b.agentId;
    return a.modelType < b.modelType;
  });
}

json::Value toJson(const Candidate& candidate) { return json::write(kCandidateRecord, candidate); }
json::Value toJson(const Plan& plan) { return json::write(kPlanRecord, plan); }
Result<Candidate> decodeCandidate(const json::Value& value) { return json::read(kCandidateRecord, value); }
Result<Plan> decodePlan(const json::Value& value) { return json::read(kPlanRecord, value); }

}  // namespace orvane::routingplan
