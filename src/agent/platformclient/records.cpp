#include "agent/platformclient/records.h"

#include "common/json_fields.h"

namespace orvane::platformclient {
namespace {

using json::field;
using json::omitEmpty;

// Raw members: a received null is kept. Without omitempty an absent one is
// written as null.
constexpr json::Options kRaw{.null = json::Null::kept};
constexpr json::Options kRawIfPresent{.write = json::Write::omitEmpty, .null = json::Null::kept};

constexpr auto kVersionRangeRecord = json::record<RuntimeVersionRange>(
    "platformclient.RuntimeVersionRange",
    field("min", &RuntimeVersionRange::min, omitEmpty),
    field("max", &RuntimeVersionRange::max, omitEmpty));

constexpr auto kWorkflowRuleRecord = json::record<RuntimeWorkflowRule>(
    "platformclient.RuntimeWorkflowRule",
    field("ruleId", &RuntimeWorkflowRule::ruleId),
    field("ruleIndex", &RuntimeWorkflowRule::ruleIndex),
    field("name", &RuntimeWorkflowRule::name, omitEmpty),
    field("subPlatforms", &RuntimeWorkflowRule::subPlatforms, omitEmpty),
    field("osVersionRanges", &RuntimeWorkflowRule::osVersionRanges, kVersionRangeRecord, json::bareListOmitEmpty),
    field("agentVersionRanges", &RuntimeWorkflowRule::agentVersionRanges, kVersionRangeRecord, json::bareListOmitEmpty),
    field("priority", &RuntimeWorkflowRule::priority),
    field("isDefault", &RuntimeWorkflowRule::isDefault),
    field("enabled", &RuntimeWorkflowRule::enabled));

constexpr auto kWorkflowStepRecord = json::record<RuntimeWorkflowStep>(
    "platformclient.RuntimeWorkflowStep",
    field("stepId", &RuntimeWorkflowStep::stepId),
    field("stepIndex", &RuntimeWorkflowStep::stepIndex),
    field("actionId", &RuntimeWorkflowStep::actionId),
    field("continueOnFailure", &RuntimeWorkflowStep::continueOnFailure),
    field("aiEnabled", &RuntimeWorkflowStep::aiEnabled),
    field("timeoutSeconds", &RuntimeWorkflowStep::timeoutSeconds, omitEmpty),
    field("enabled", &RuntimeWorkflowStep::enabled));

constexpr auto kActionMethodRecord = json::record<RuntimeActionMethod>(
    "platformclient.RuntimeActionMethod",
    field("methodId", &RuntimeActionMethod::methodId),
    field("methodIndex", &RuntimeActionMethod::methodIndex),
    field("scriptId", &RuntimeActionMethod::scriptId),
    field("retryCount", &RuntimeActionMethod::retryCount, omitEmpty),
    field("timeoutSeconds", &RuntimeActionMethod::timeoutSeconds, omitEmpty),
    field("enabled", &RuntimeActionMethod::enabled),
    field("useProxy", &RuntimeActionMethod::useProxy));

constexpr auto kActionRecord = json::record<RuntimeAction>(
    "platformclient.RuntimeAction",
    field("actionId", &RuntimeAction::actionId),
    field("actionKey", &RuntimeAction::actionKey),
    field("agentId", &RuntimeAction::agentId, omitEmpty),
    field("platform", &RuntimeAction::platform),
    field("name", &RuntimeAction::name, omitEmpty),
    field("description", &RuntimeAction::description, omitEmpty),
    field("enabled", &RuntimeAction::enabled),
    field("state", &RuntimeAction::state, omitEmpty),
    field("revision", &RuntimeAction::revision, omitEmpty),
    field("aiEnabled", &RuntimeAction::aiEnabled),
    field("aiPromptTemplate", &RuntimeAction::aiPromptTemplate, omitEmpty),
    field("aiMaxTurns", &RuntimeAction::aiMaxTurns, omitEmpty),
    field("methods", &RuntimeAction::methods, kActionMethodRecord, json::bareListNullWhenEmpty));

constexpr auto kConfigMatchRecord = json::record<RuntimeConfigMatch>(
    "platformclient.RuntimeConfigMatch",
    field("configId", &RuntimeConfigMatch::configId),
    field("ruleId", &RuntimeConfigMatch::ruleId),
    field("name", &RuntimeConfigMatch::name, omitEmpty),
    field("platforms", &RuntimeConfigMatch::platforms, omitEmpty),
    field("apiPlatformIds", &RuntimeConfigMatch::apiPlatformIds, omitEmpty),
    field("groupIds", &RuntimeConfigMatch::groupIds, omitEmpty),
    field("modelIds", &RuntimeConfigMatch::modelIds, omitEmpty),
    field("modelRegex", &RuntimeConfigMatch::modelRegex, omitEmpty),
    field("agentVersionMin", &RuntimeConfigMatch::agentVersionMin, omitEmpty),
    field("agentVersionMax", &RuntimeConfigMatch::agentVersionMax, omitEmpty),
    field("osVersionMin", &RuntimeConfigMatch::osVersionMin, omitEmpty),
    field("osVersionMax", &RuntimeConfigMatch::osVersionMax, omitEmpty),
    field("priority", &RuntimeConfigMatch::priority),
    field("revision", &RuntimeConfigMatch::revision),
    field("updatedAt", &RuntimeConfigMatch::updatedAt, {.time = true}));

constexpr auto kCatalogEntryRecord = json::record<AgentCatalogEntry>(
    "platformclient.AgentCatalogEntry",
    field("agentId", &AgentCatalogEntry::agentId),
    field("displayName", &AgentCatalogEntry::displayName),
    field("description", &AgentCatalogEntry::description),
    field("publisher", &AgentCatalogEntry::publisher),
    field("iconKey", &AgentCatalogEntry::iconKey),
    field("sortOrder", &AgentCatalogEntry::sortOrder),
    field("capabilities", &AgentCatalogEntry::capabilities, kRaw),
    field("supportedPlatforms", &AgentCatalogEntry::supportedPlatforms, json::nullWhenEmpty),
    field("official", &AgentCatalogEntry::official),
    field("openSource", &AgentCatalogEntry::openSource),
    field("repositoryUrl", &AgentCatalogEntry::repositoryUrl, omitEmpty),
    field("installCommand", &AgentCatalogEntry::installCommand, omitEmpty),
    field("iconUrl", &AgentCatalogEntry::iconUrl, omitEmpty),
    field("apiCheck", &AgentCatalogEntry::apiCheck, kRawIfPresent),
    field("providerProfiles", &AgentCatalogEntry::providerProfiles, kRawIfPresent),
    field("runtimeSettings", &AgentCatalogEntry::runtimeSettings, kRawIfPresent),
    field("supportUrl", &AgentCatalogEntry::supportUrl, omitEmpty));

constexpr auto kScriptRecord = json::record<RuntimeScript>(
    "platformclient.RuntimeScript",
    field("scriptId", &RuntimeScript::scriptId),
    field("name", &RuntimeScript::name, omitEmpty),
    field("description", &RuntimeScript::description, omitEmpty),
    field("platforms", &RuntimeScript::platforms, json::nullWhenEmpty),
    field("interpreter", &RuntimeScript::interpreter),
    field("content", &RuntimeScript::content),
    field("sha256", &RuntimeScript::sha256),
    field("signature", &RuntimeScript::signature),
    field("signatureScheme", &RuntimeScript::signatureScheme, omitEmpty));

constexpr auto kConfigFileRecord = json::record<RuntimeConfigFile>(
    "platformclient.RuntimeConfigFile",
    field("fileId", &RuntimeConfigFile::fileId, omitEmpty),
    field("logicalPath", &RuntimeConfigFile::logicalPath),
    field("pathTemplate", &RuntimeConfigFile::pathTemplate, omitEmpty),
    field("format", &RuntimeConfigFile::format),
    field("operation", &RuntimeConfigFile::operation),
    field("content", &RuntimeConfigFile::content),
    field("mode", &RuntimeConfigFile::mode),
    field("variables", &RuntimeConfigFile::variables, kRawIfPresent));

constexpr auto kWorkflowRecord = json::record<RuntimeWorkflow>(
    "platformclient.RuntimeWorkflow",
    field("workflowId", &RuntimeWorkflow::workflowId),
    field("workflowKey", &RuntimeWorkflow::workflowKey),
    field("operation", &RuntimeWorkflow::operation),
    field("name", &RuntimeWorkflow::name, omitEmpty),
    field("platform", &RuntimeWorkflow::platform),
    field("subPlatforms", &RuntimeWorkflow::subPlatforms, omitEmpty),
    field("osVersionMin", &RuntimeWorkflow::osVersionMin, omitEmpty),
    field("osVersionMax", &RuntimeWorkflow::osVersionMax, omitEmpty),
    field("osVersionRanges", &RuntimeWorkflow::osVersionRanges, kVersionRangeRecord, json::bareListOmitEmpty),
    field("agentVersionMin", &RuntimeWorkflow::agentVersionMin, omitEmpty),
    field("agentVersionMax", &RuntimeWorkflow::agentVersionMax, omitEmpty),
    field("agentVersionRanges", &RuntimeWorkflow::agentVersionRanges, kVersionRangeRecord, json::bareListOmitEmpty),
    field("priority", &RuntimeWorkflow::priority),
    field("isDefault", &RuntimeWorkflow::isDefault),
    field("enabled", &RuntimeWorkflow::enabled),
    field("state", &RuntimeWorkflow::state, omitEmpty),
    field("revision", &RuntimeWorkflow::revision),
    field("actions", &RuntimeWorkflow::actions, kActionRecord, json::bareListNullWhenEmpty),
    field("steps", &RuntimeWorkflow::steps, kWorkflowStepRecord, json::bareListNullWhenEmpty),
    field("rules", &RuntimeWorkflow::rules, kWorkflowRuleRecord, json::bareListOmitEmpty),
    field("requiresProxy", &RuntimeWorkflow::requiresProxy));

constexpr auto kRuntimeConfigRecord = json::record<RuntimeConfig>(
    "platformclient.RuntimeConfig",
    field("agentId", &RuntimeConfig::agentId),
    field("capabilities", &RuntimeConfig::capabilities, kRaw),
    field("platform", &RuntimeConfig::platform),
    field("osVersion", &RuntimeConfig::osVersion, omitEmpty),
    field("agentVersion", &RuntimeConfig::agentVersion, omitEmpty),
    field("baseConfig", &RuntimeConfig::baseConfig, kRaw),
    field("effectiveConfig", &RuntimeConfig::effectiveConfig, kRaw),
    field("matchedOverrides", &RuntimeConfig::matchedOverrides, kConfigMatchRecord, json::bareListNullWhenEmpty),
    field("configRevision", &RuntimeConfig::configRevision),
    field("workflows", &RuntimeConfig::workflows, kWorkflowRecord, json::bareListNullWhenEmpty),
    field("configPaths", &RuntimeConfig::configPaths, kRaw),
    field("configFiles", &RuntimeConfig::configFiles, kConfigFileRecord, json::bareListNullWhenEmpty),
    field("scripts", &RuntimeConfig::scripts, kScriptRecord, json::bareListNullWhenEmpty),
    field("supported", &RuntimeConfig::supported),
    field("supportRuleId", &RuntimeConfig::supportRuleId, omitEmpty),
    field("supportReason", &RuntimeConfig::supportReason, omitEmpty));

constexpr auto kExecutionPlanRecord = json::record<RuntimeExecutionPlan>(
    "platformclient.RuntimeExecutionPlan",
    field("runnerKind", &RuntimeExecutionPlan::runnerKind),
    field("capabilities", &RuntimeExecutionPlan::capabilities, kRawIfPresent),
    field("config", &RuntimeExecutionPlan::config, kRaw),
    field("permissions", &RuntimeExecutionPlan::permissions, kRawIfPresent),
    field("configFiles", &RuntimeExecutionPlan::configFiles, kConfigFileRecord, json::bareListOmitEmpty),
    field("scripts", &RuntimeExecutionPlan::scripts, kScriptRecord, json::bareListOmitEmpty),
    field("workflow", &RuntimeExecutionPlan::workflow, kWorkflowRecord, omitEmpty));

constexpr auto kDiagnosticEventRecord = json::record<DiagnosticEvent>(
    "platformclient.DiagnosticEvent",
    field("time", &DiagnosticEvent::time),
    field("level", &DiagnosticEvent::level),
    field("component", &DiagnosticEvent::component, omitEmpty),
    field("message", &DiagnosticEvent::message),
    field("detail", &DiagnosticEvent::detail, omitEmpty));

constexpr auto kAIInstallResultRecord = json::record<AIInstallResult>(
    "platformclient.AIInstallResult",
    field("runId", &AIInstallResult::runId),
    field("turn", &AIInstallResult::turn),
    field("maxTurns", &AIInstallResult::maxTurns),
    field("result", &AIInstallResult::result, kRaw));

constexpr auto kAgentStateEventRecord = json::record<AgentStateEvent>(
    "platformclient.AgentStateEvent",
    field("eventId", &AgentStateEvent::eventId, omitEmpty),
    field("operation", &AgentStateEvent::operation),
    field("fromVersion", &AgentStateEvent::fromVersion, omitEmpty),
    field("toVersion", &AgentStateEvent::toVersion, omitEmpty),
    field("status", &AgentStateEvent::status, omitEmpty),
    field("errorMessage", &AgentStateEvent::errorMessage, omitEmpty),
    field("occurredAt", &AgentStateEvent::occurredAt, omitEmpty));

constexpr auto kAgentStateReportRecord = json::record<AgentStateReport>(
    "platformclient.AgentStateReport",
    field("deviceId", &AgentStateReport::deviceId),
    field("agentId", &AgentStateReport::agentId),
    field("platform", &AgentStateReport::platform, omitEmpty),
    field("osVersion", &AgentStateReport::osVersion, omitEmpty),
    field("architecture", &AgentStateReport::architecture, omitEmpty),
    field("version", &AgentStateReport::version, omitEmpty),
    field("installPath", &AgentStateReport::installPath, omitEmpty),
    field("configPath", &AgentStateReport::configPath, omitEmpty),
    field("manifestRevision", &AgentStateReport::manifestRevision, omitEmpty),
    field("status", &AgentStateReport::status),
    field("clientVersion", &AgentStateReport::clientVersion, omitEmpty),
    field("detail", &AgentStateReport::detail, kRawIfPresent),
    field("event", &AgentStateReport::event, kAgentStateEventRecord, omitEmpty));

constexpr auto kClientDiagnosticRecord = json::record<ClientDiagnostic>(
    "platformclient.ClientDiagnostic",
    field("deviceId", &ClientDiagnostic::deviceId),
    field("agentId", &ClientDiagnostic::agentId),
    field("sessionId", &ClientDiagnostic::sessionId),
    field("operation", &ClientDiagnostic::operation),
    field("errorClass", &ClientDiagnostic::errorClass),
    field("errorStage", &ClientDiagnostic::errorStage),
    field("errorMessage", &ClientDiagnostic::errorMessage),
    field("detail", &ClientDiagnostic::detail),
    field("traceId", &ClientDiagnostic::traceId));

constexpr auto kInstallTunnelRequestRecord = json::record<InstallTunnelRequest>(
    "platformclient.InstallTunnelRequest",
    field("operation", &InstallTunnelRequest::operation),
    field("deviceId", &InstallTunnelRequest::deviceId),
    field("platform", &InstallTunnelRequest::platform),
    field("arch", &InstallTunnelRequest::arch));

constexpr auto kInstallTunnelGrantRecord = json::record<InstallTunnelGrant>(
    "platformclient.InstallTunnelGrant",
    field("webSocketUrl", &InstallTunnelGrant::webSocketUrl),
    field("edgeAddresses", &InstallTunnelGrant::edgeAddresses, omitEmpty),
    field("edgePolicy", &InstallTunnelGrant::edgePolicy, kRawIfPresent),
    field("installToken", &InstallTunnelGrant::installToken),
    field("expiresAt", &InstallTunnelGrant::expiresAt, omitEmpty));

}  // namespace

json::Value toJson(const AgentCatalogEntry& entry) { return json::write(kCatalogEntryRecord, entry); }
json::Value toJson(const RuntimeScript& script) { return json::write(kScriptRecord, script); }
json::Value toJson(const RuntimeConfigFile& file) { return json::write(kConfigFileRecord, file); }
json::Value toJson(const RuntimeWorkflow& workflow) { return json::write(kWorkflowRecord, workflow); }
json::Value toJson(const RuntimeConfig& config) { return json::write(kRuntimeConfigRecord, config); }
json::Value toJson(const RuntimeExecutionPlan& plan) { return json::write(kExecutionPlanRecord, plan); }
json::Value toJson(const DiagnosticEvent& event) { return json::write(kDiagnosticEventRecord, event); }
json::Value toJson(const AIInstallResult& result) { return json::write(kAIInstallResultRecord, result); }
json::Value toJson(const AgentStateReport& report) { return json::write(kAgentStateReportRecord, report); }
json::Value toJson(const ClientDiagnostic& diagnostic) { return json::write(kClientDiagnosticRecord, diagnostic); }
json::Value toJson(const InstallTunnelRequest& request) { return json::write(kInstallTunnelRequestRecord, request); }

Result<AgentCatalogEntry> decodeAgentCatalogEntry(const json::Value& value) {
  return json::read(kCatalogEntryRecord, value);
}
Result<RuntimeScript> decodeRuntimeScript(const json::Value& value) { return json::read(kScriptRecord, value); }
Result<RuntimeConfigFile> decodeRuntimeConfigFile(const json::Value& value) {
  return json::read(kConfigFileRecord, value);
}
Result<RuntimeWorkflow> decodeRuntimeWorkflow(const json::Value& value) { return json::read(kWorkflowRecord, value); }
Result<RuntimeConfig> decodeRuntimeConfig(const json::Value& value) { return json::read(kRuntimeConfigRecord, value); }
Result<RuntimeExecutionPlan> decodeRuntimeExecutionPlan(const json::Value& value) {
  return json::read(kExecutionPlanRecord, value);
}
Result<DiagnosticEvent> decodeDiagnosticEvent(const json::Value& value) {
  return json::read(kDiagnosticEventRecord, value);
}
Result<AIInstallResult> decodeAIInstallResult(const json::Value& value) {
  return json::read(kAIInstallResultRecord, value);
}
Result<AgentStateReport> decodeAgentStateReport(const json::Value& value) {
  return json::read(kAgentStateReportRecord, value);
}
Result<InstallTunnelGrant> decodeInstallTunnelGrant(const json::Value& value) {
  return json::read(kInstallTunnelGrantRecord, value);
}

}  // namespace orvane::platformclient
