#pragma once
// The structured arguments that the page passes to the desktop's commands:
// local API providers, configuration-file operations, API configuration
// scripts and the agent action request, with the list and map rules, read
// strictly from the argument's JSON value (the first problem only), and the
// provider payload the desktop hands on to the daemon.
//
// A message about a wrong value names the kind found and, for a scalar, its
// value, except under "apiKey", "accessToken", "headers" and "query", whose
// values the page records and uploads with its failure texts.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/record_table.h"

namespace orvane::desktop {

enum class AgentAction : std::uint8_t { detect, install, upgrade, uninstall, start, stop, restart };

}  // namespace orvane::desktop

template <>
struct orvane::json::EnumNames<orvane::desktop::AgentAction> {
  static constexpr std::string_view name = "AgentAction";
  static constexpr std::array<std::string_view, 7> names = {"detect", "install", "upgrade", "uninstall",
                                                             "start",  "stop",    "restart"};
};

namespace orvane::desktop {

using TextMap = std::map<std::string, std::string>;

// One upstream of an agent's local API route. The desktop only checks its
// shape and passes it on.
struct LocalApiProvider {
  std::string id;
  std::string agentId;
  std::string modelType;
  std::vector<json::Value> mappings;
  std::string name;
  std::string protocol;
  std::optional<std::string> requestProtocol;
  std::string baseUrl;
  std::string apiKey;
  std::string model;
  bool enabled = false;
  std::int32_t priority = 0;
  std::vector<std::string> models;
  std::vector<std::string> modelPatterns;
  bool forceModel = false;
  std::optional<TextMap> headers;
  std::optional<std::string> authMode;
  std::optional<std::string> authName;
  std::optional<TextMap> query;
  bool operator==(const LocalApiProvider&) const = default;
};

struct RuntimeConfigFileOperation {
  std::string logicalPath;
  std::string pathTemplate;
  std::string operation;
  std::string content;
  std::optional<std::uint32_t> mode;  // decimal digits that stand for octal permission digits
  std::optional<json::Value> variables;
  bool operator==(const RuntimeConfigFileOperation&) const = default;
};

struct ApiConfigScriptRequest {
  std::string script;
  std::string interpreter;
  json::Value parameters;
  bool operator==(const ApiConfigScriptRequest&) const = default;
};

struct AgentActionRequest {
  std::string agent;
  AgentAction action = AgentAction::detect;
  std::string platformApiUrl;
  std::optional<std::string> accessToken;
  std::optional<std::string> accountId;
  std::optional<std::string> deviceId;
  bool removeUserData = false;
  std::optional<std::string> workingDirectory;
  std::optional<std::string> sessionName;
  std::optional<std::string> sessionId;
  std::optional<std::string> nativeSessionId;
  std::optional<std::string> permissionProfile;
  std::vector<LocalApiProvider> providers;
  bool operator==(const AgentActionRequest&) const = default;
};

namespace records {

inline constexpr auto kLocalApiProvider = json::record<LocalApiProvider>(
    "LocalApiProvider",
    field("id", &LocalApiProvider::id, kRequired),
    field("agentId", &LocalApiProvider::agentId),
    field("modelType", &LocalApiProvider::modelType),
    field("mappings", &LocalApiProvider::mappings),
    field("name", &LocalApiProvider::name),
    field("protocol", &LocalApiProvider::protocol),
    field("requestProtocol", &LocalApiProvider::requestProtocol),
    field("baseUrl", &LocalApiProvider::baseUrl, kRequired),
    field("apiKey", &LocalApiProvider::apiKey, kRequiredSecret),
    field("model", &LocalApiProvider::model),
    field("enabled", &LocalApiProvider::enabled),
    field("priority", &LocalApiProvider::priority),
    field("models", &LocalApiProvider::models),
    field("modelPatterns", &LocalApiProvider::modelPatterns),
    field("forceModel", &LocalApiProvider::forceModel),
    field("headers", &LocalApiProvider::headers, kSecret),
    field("authMode", &LocalApiProvider::authMode),
    field("authName", &LocalApiProvider::authName),
    field("query", &LocalApiProvider::query, kSecret));

inline constexpr auto kRuntimeConfigFileOperation = json::record<RuntimeConfigFileOperation>(
    "RuntimeConfigFileOperation",
    field("logicalPath", &RuntimeConfigFileOperation::logicalPath, kRequired),
    field("pathTemplate", &RuntimeConfigFileOperation::pathTemplate, kRequired),
    field("operation", &RuntimeConfigFileOperation::operation, kRequired),
    field("content", &RuntimeConfigFileOperation::content, kRequired),
    field("mode", &RuntimeConfigFileOperation::mode),
    field("variables", &RuntimeConfigFileOperation::variables))
    .withLeastElements(6);

inline constexpr auto kApiConfigScriptRequest = json::record<ApiConfigScriptRequest>(
    "ApiConfigScriptRequest",
    field("script", &ApiConfigScriptRequest::script, kRequired),
    field("interpreter", &ApiConfigScriptRequest::interpreter, kRequired),
    field("parameters", &ApiConfigScriptRequest::parameters));

inline constexpr auto kAgentActionRequest = json::record<AgentActionRequest>(
    "AgentActionRequest",
    field("agent", &AgentActionRequest::agent, kRequired),
    field("action", &AgentActionRequest::action, kRequired),
    field("platformApiUrl", &AgentActionRequest::platformApiUrl, kRequired),
    field("accessToken", &AgentActionRequest::accessToken, kSecret),
    field("accountId", &AgentActionRequest::accountId),
    field("deviceId", &AgentActionRequest::deviceId),
    field("removeUserData", &AgentActionRequest::removeUserData),
    field("workingDirectory", &AgentActionRequest::workingDirectory),
    field("sessionName", &AgentActionRequest::sessionName),
    field("sessionId", &AgentActionRequest::sessionId),
    field("nativeSessionId", &AgentActionRequest::nativeSessionId),
    field("permissionProfile", &AgentActionRequest::permissionProfile),
    field("providers", &AgentActionRequest::providers, kLocalApiProvider));

}  // namespace records

// Each reads one argument's value; the failure is the reason alone (the
// command layer names the argument and the command).
Result<AgentActionRequest> decodeAgentActionRequest(const json::Value& value);
Result<std::vector<LocalApiProvider>> decodeLocalApiProviders(const json::Value& value);
Result<std::vector<RuntimeConfigFileOperation>> decodeRuntimeConfigFileOperations(const json::Value& value);
Result<ApiConfigScriptRequest> decodeApiConfigScriptRequest(const json::Value& value);
Result<std::vector<std::string>> decodeTextList(const json::Value& value);
Result<TextMap> decodeTextMap(const json::Value& value);

// The providers as the daemon gets them: each with all 19 keys in byte
// order, absent values null, in the order received.
json::Value providerPayload(const std::vector<LocalApiProvider>& providers);

}  // namespace orvane::desktop
