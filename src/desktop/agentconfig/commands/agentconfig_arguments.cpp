#include "desktop/agentconfig/commands/agentconfig_arguments.h"

namespace orvane::desktop {
namespace {

template <typename Wrapper, typename T>
ArgumentRead<Wrapper> wrapped(Result<T> decoded) {
  if (!decoded) return std::unexpected(decoded.error().message());
  return Wrapper{std::move(*decoded)};
}

}  // namespace

ArgumentRead<ProviderList> ArgumentReader<ProviderList>::read(const json::Value& value, const ArgumentScope&) {
  return wrapped<ProviderList>(decodeLocalApiProviders(value));
}

ArgumentRead<ConfigFileList> ArgumentReader<ConfigFileList>::read(const json::Value& value, const ArgumentScope&) {
  return wrapped<ConfigFileList>(decodeRuntimeConfigFileOperations(value));
}

ArgumentRead<TextVariables> ArgumentReader<TextVariables>::read(const json::Value& value, const ArgumentScope&) {
  return wrapped<TextVariables>(decodeTextMap(value));
}

ArgumentRead<ScriptRequest> ArgumentReader<ScriptRequest>::read(const json::Value& value, const ArgumentScope&) {
  return wrapped<ScriptRequest>(decodeApiConfigScriptRequest(value));
}

}  // namespace orvane::desktop
