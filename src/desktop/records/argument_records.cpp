#include "desktop/records/argument_records.h"

#include "desktop/records/strict_records.h"

namespace orvane::desktop {

Result<AgentActionRequest> decodeAgentActionRequest(const json::Value& value) {
  return strict::decodeValue<AgentActionRequest>(value, records::kAgentActionRequest);
}

Result<std::vector<LocalApiProvider>> decodeLocalApiProviders(const json::Value& value) {
  return strict::decodeValue<std::vector<LocalApiProvider>>(value, records::kLocalApiProvider);
}

Result<std::vector<RuntimeConfigFileOperation>> decodeRuntimeConfigFileOperations(const json::Value& value) {
  return strict::decodeValue<std::vector<RuntimeConfigFileOperation>>(value, records::kRuntimeConfigFileOperation);
}

Result<ApiConfigScriptRequest> decodeApiConfigScriptRequest(const json::Value& value) {
  return strict::decodeValue<ApiConfigScriptRequest>(value, records::kApiConfigScriptRequest);
}

Result<std::vector<std::string>> decodeTextList(const json::Value& value) {
  return strict::decodeValue<std::vector<std::string>>(value);
}

Result<TextMap> decodeTextMap(const json::Value& value) { return strict::decodeValue<TextMap>(value); }

json::Value providerPayload(const std::vector<LocalApiProvider>& providers) {
  json::Value payload = json::Value::array();
  for (const LocalApiProvider& provider : providers) {
    payload.push_back(strict::genericValue(provider, records::kLocalApiProvider));
  }
  return payload;
}

}  // namespace orvane::desktop
