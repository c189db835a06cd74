// What the agent program tells the platform besides fetching: recovery plans
// for failed workflow actions and their outcomes, an agent's state, the
// device's registration and diagnostic events. Each is one bearer call.

#include "agent/net/http_types.h"
#include "agent/platformclient/client.h"
#include "common/gofmt.h"
#include "common/unicode.h"

namespace orvane::platformclient {
namespace {

PlatformRequest bearerPost(std::string path, const std::string& bearer, json::Value body) {
  PlatformRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.bearer = bearer;
  request.body = std::move(body);
  return request;
}

Result<AIInstallResult> decodePlan(const json::Value& answer) {
  if (answer.is_null()) return AIInstallResult{};
  auto decoded = decodeAIInstallResult(answer);
  if (!decoded) return fail(errorf("decode platform API response: %w", decoded.error()));
  return decoded;
}

}  // namespace

Result<AIInstallResult> Client::startAIAction(const Context& ctx, std::string_view deviceId, std::string_view agentId,
                                              std::string_view actionId, std::string_view operation,
                                              const json::Value& environment,
                                              const std::vector<DiagnosticEvent>& failures) {
  json::Value events = json::Value::array();
  for (const DiagnosticEvent& event : failures) events.push_back(toJson(event));
  if (failures.empty()) events = nullptr;
  const json::Value body{{"deviceId", deviceId}, {"agentId", agentId},         {"actionId", actionId},
                         {"operation", operation}, {"environment", environment}, {"failures", std::move(events)}};
  auto answer = doJSONResponse(ctx, bearerPost("/v1/agent-actions/ai/start", bearer_, body));
  if (!answer) return fail(answer.error());
  auto plan = decodePlan(*answer);
  if (!plan) return plan;
  if (unicode::trimSpace(plan->runId).empty() || !plan->result) {
    return fail("platform API returned an incomplete AI action plan");
  }
  return plan;
}

Result<AIInstallResult> Client::submitAIActionResult(const Context& ctx, std::string_view runId, std::int64_t turn,
                                                     const json::Value& result, const json::Value& execution) {
  const json::Value body{{"turn", turn}, {"result", result}, {"execution", execution}};
  auto answer = doJSONResponse(ctx, bearerPost("/v1/agent-actions/ai/" + net::pathEscape(runId) + "/result", bearer_, body));
  if (!answer) return fail(answer.error());
  auto plan = decodePlan(*answer);
  if (plan && plan->runId.empty()) plan->runId = std::string(runId);
  return plan;
}

Status Client::recordAgentState(const Context& ctx, const AgentStateReport& report) {
  if (unicode::trimSpace(report.deviceId).empty() || unicode::trimSpace(report.agentId).empty()) {
    return fail("agent state requires deviceId and agentId");
  }
  auto answer = doJSONResponse(ctx, bearerPost("/v1/account/agents/state", bearer_, toJson(report)));
  if (!answer) return fail(answer.error());
  return {};
}

Result<std::string> Client::registerDeviceResolved(const Context& ctx, std::string_view deviceId,
                                                   std::string_view platform, std::string_view architecture,
                                                   const std::optional<std::vector<std::string>>& fingerprintHashes) {
  json::Value hashes = nullptr;
  if (fingerprintHashes) hashes = *fingerprintHashes;
  const json::Value body{
      {"deviceId", deviceId}, {"platform", platform}, {"architecture", architecture}, {"fingerprintHashes", hashes}};
  auto answer =
      doJSONResponse(ctx, bearerPost("/v1/devices/register", bearer_, body));
  if (!answer) return fail(answer.error());
  std::string resolved;
  if (!answer->is_null()) {
    if (!answer->is_object()) {
      return fail(errorf("decode platform API response: %w", json::typeError(*answer, "platformclient.deviceResponse")));
    }
    auto id = json::stringMember(*answer, "deviceId");
    if (!id) return fail(errorf("decode platform API response: %w", id.error()));
    resolved = std::string(unicode::trimSpace(id->value_or("")));
  }
  if (resolved.empty()) resolved = std::string(unicode::trimSpace(deviceId));
  return resolved;
}

Status Client::recordClientDiagnostic(const Context& ctx, const ClientDiagnostic& diagnostic) {
  auto answer = doJSONResponse(ctx, bearerPost("/v1/diagnostics/events", bearer_, toJson(diagnostic)));
  if (!answer) return fail(answer.error());
  return {};
}

}  // namespace orvane::platformclient
