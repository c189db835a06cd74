#pragma once
// Records of the platform service as the agent program reads and writes
// them: the agent catalog entry, an agent's runtime configuration with its
// workflows, actions and lifecycle scripts, the execution plan that a
// lifecycle run is built from, and the diagnostic event of a job. The
// platform client fetches and caches them; the job runner builds plans and
// events from them.
//
// Writers give Go-compatible JSON (members in declaration order, the
// omitempty rules of each member); decoders are lenient (keys in any letter
// case, unknown keys ignored, null leaves a member as it is).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::platformclient {

// A member carried as raw JSON: absent, or the value as received. A JSON
// null that was received is present (it is written back as null).
using RawJson = std::optional<json::Value>;

struct AgentCatalogEntry {
  std::string agentId;
  std::string displayName;
  std::string description;
  std::string publisher;
  std::string iconKey;
  std::int32_t sortOrder = 0;
  RawJson capabilities;
  std::vector<std::string> supportedPlatforms;
  bool official = false;
  bool openSource = false;
  std::string repositoryUrl;
  std::string installCommand;
  std::string iconUrl;
  RawJson apiCheck;
  RawJson providerProfiles;
  RawJson runtimeSettings;
  std::string supportUrl;
};

struct RuntimeVersionRange {
  std::string min;
  std::string max;
};

struct RuntimeWorkflowRule {
  std::string ruleId;
  std::int64_t ruleIndex = 0;
  std::string name;
  std::vector<std::string> subPlatforms;
  std::vector<RuntimeVersionRange> osVersionRanges;
  std::vector<RuntimeVersionRange> agentVersionRanges;
  std::int64_t priority = 0;
  bool isDefault = false;
  bool enabled = false;
};

struct RuntimeWorkflowStep {
  std::string stepId;
  std::int64_t stepIndex = 0;
  std::string actionId;
  bool continueOnFailure = false;
  bool aiEnabled = false;
  std::int64_t timeoutSeconds = 0;
  bool enabled = false;
};

struct RuntimeActionMethod {
  std::string methodId;
  std::int64_t methodIndex = 0;
  std::string scriptId;
  std::int64_t retryCount = 0;
  std::int64_t timeoutSeconds = 0;
  bool enabled = false;
  bool useProxy = false;
};

struct RuntimeAction {
  std::string actionId;
  std::string actionKey;
  std::string agentId;
  std::string platform;
  std::string name;
  std::string description;
  bool enabled = false;
  std::string state;
  std::int64_t revision = 0;
  bool aiEnabled = false;
  std::string aiPromptTemplate;
  std::int64_t aiMaxTurns = 0;
  std::vector<RuntimeActionMethod> methods;
};

struct RuntimeWorkflow {
  std::string workflowId;
  std::string workflowKey;
  std::string operation;
  std::string name;
  std::string platform;  // a platform key or a family ("windows", "macos", "linux")
  std::vector<std::string> subPlatforms;
  std::string osVersionMin;
  std::string osVersionMax;
  std::vector<RuntimeVersionRange> osVersionRanges;
  std::string agentVersionMin;
  std::string agentVersionMax;
  std::vector<RuntimeVersionRange> agentVersionRanges;
  std::int64_t priority = 0;
  bool isDefault = false;
  bool enabled = false;
  std::string state;
  std::int64_t revision = 0;
  std::vector<RuntimeAction> actions;
  std::vector<RuntimeWorkflowStep> steps;
  std::vector<RuntimeWorkflowRule> rules;
  bool requiresProxy = false;
};

// A published lifecycle script.
struct RuntimeScript {
  std::string scriptId;
  std::string name;
  std::string description;
  std::vector<std::string> platforms;
  std::string interpreter;  // "powershell", "node" or "shell"
  std::string content;
  std::string sha256;
  std::string signature;
  std::string signatureScheme;
};

struct RuntimeConfigFile {
  std::string fileId;
  std::string logicalPath;
  std::string pathTemplate;
  std::string format;
  std::string operation;
  std::string content;
  std::int64_t mode = 0;
  RawJson variables;
};

struct RuntimeConfigMatch {
  std::string configId;
  std::string ruleId;
  std::string name;
  std::vector<std::string> platforms;
  std::vector<std::string> apiPlatformIds;
  std::vector<std::string> groupIds;
  std::vector<std::string> modelIds;
  std::string modelRegex;
  std::string agentVersionMin;
  std::string agentVersionMax;
  std::string osVersionMin;
  std::string osVersionMax;
  std::int64_t priority = 0;
  std::int64_t revision = 0;
  std::string updatedAt = "0001-01-01T00:00:00Z";  // RFC 3339, kept as received
};

// An agent's published runtime configuration.
struct RuntimeConfig {
  std::string agentId;
  RawJson capabilities;
  std::string platform;
  std::string osVersion;
  std::string agentVersion;
  RawJson baseConfig;
  RawJson effectiveConfig;
  std::vector<RuntimeConfigMatch> matchedOverrides;
  std::string configRevision;
  std::vector<RuntimeWorkflow> workflows;
  RawJson configPaths;
  std::vector<RuntimeConfigFile> configFiles;
  std::vector<RuntimeScript> scripts;
  bool supported = false;
  std::string supportRuleId;
  std::string supportReason;
};

// The device's Node.js and npm versions, sent with a configuration request.
struct RuntimeVersions {
  std::string nodeVersion;
  std::string npmVersion;
};

// An API target the platform may resolve configuration overrides for.
struct RuntimeConfigTarget {
  std::string apiPlatformId;
  std::string groupId;
  std::string modelId;
};

// What one lifecycle run executes: a published workflow ("workflow") or the
// single script of a workflow method ("script").
struct RuntimeExecutionPlan {
  std::string runnerKind;
  RawJson capabilities;
  RawJson config;
  RawJson permissions;
  std::vector<RuntimeConfigFile> configFiles;
  std::vector<RuntimeScript> scripts;
  std::optional<RuntimeWorkflow> workflow;
};

// One warning or error captured while a job ran.
struct DiagnosticEvent {
  std::string time;
  std::string level;
  std::string component;
  std::string message;
  std::string detail;

  bool operator==(const DiagnosticEvent&) const = default;
};

// One turn of a recovery the platform plans for a failed workflow action.
struct AIInstallResult {
  std::string runId;
  std::int64_t turn = 0;
  std::int64_t maxTurns = 0;
  RawJson result;
};

// The event that led to an agent's reported state.
struct AgentStateEvent {
  std::string eventId;
  std::string operation;
  std::string fromVersion;
  std::string toVersion;
  std::string status;
  std::string errorMessage;
  std::optional<std::chrono::system_clock::time_point> occurredAt;
};

// An agent's state on one device.
struct AgentStateReport {
  std::string deviceId;
  std::string agentId;
  std::string platform;
  std::string osVersion;
  std::string architecture;
  std::string version;
  std::string installPath;
  std::string configPath;
  std::string manifestRevision;
  std::string status;
  std::string clientVersion;
  RawJson detail;
  std::optional<AgentStateEvent> event;
};

// A failure the program reports to the platform (every member is sent,
// empty or not).
struct ClientDiagnostic {
  std::string deviceId;
  std::string agentId;
  std::string sessionId;
  std::string operation;
  std::string errorClass;
  std::string errorStage;
  std::string errorMessage;
  std::string detail;
  std::string traceId;
};

// What a job tells the platform when it asks for install tunnel access.
struct InstallTunnelRequest {
  std::string operation;
  std::string deviceId;
  std::string platform;
  std::string arch;
};

// The platform's grant of install tunnel access for one job: the worker,
// its edges, and the install token the tunnel carries. Held in memory only.
struct InstallTunnelGrant {
  std::string webSocketUrl;
  std::vector<std::string> edgeAddresses;
  RawJson edgePolicy;
  std::string installToken;
  std::optional<std::chrono::system_clock::time_point> expiresAt;
};

json::Value toJson(const AgentCatalogEntry& entry);
json::Value toJson(const RuntimeScript& script);
json::Value toJson(const RuntimeConfigFile& file);
json::Value toJson(const RuntimeWorkflow& workflow);
json::Value toJson(const RuntimeConfig& config);
json::Value toJson(const RuntimeExecutionPlan& plan);
json::Value toJson(const DiagnosticEvent& event);
json::Value toJson(const AIInstallResult& result);
json::Value toJson(const AgentStateReport& report);
json::Value toJson(const ClientDiagnostic& diagnostic);
json::Value toJson(const InstallTunnelRequest& request);

Result<AgentCatalogEntry> decodeAgentCatalogEntry(const json::Value& value);
Result<RuntimeScript> decodeRuntimeScript(const json::Value& value);
Result<RuntimeConfigFile> decodeRuntimeConfigFile(const json::Value& value);
Result<RuntimeWorkflow> decodeRuntimeWorkflow(const json::Value& value);
Result<RuntimeConfig> decodeRuntimeConfig(const json::Value& value);
Result<RuntimeExecutionPlan> decodeRuntimeExecutionPlan(const json::Value& value);
Result<DiagnosticEvent> decodeDiagnosticEvent(const json::Value& value);
Result<AIInstallResult> decodeAIInstallResult(const json::Value& value);
Result<AgentStateReport> decodeAgentStateReport(const json::Value& value);
Result<InstallTunnelGrant> decodeInstallTunnelGrant(const json::Value& value);

}  // namespace orvane::platformclient
