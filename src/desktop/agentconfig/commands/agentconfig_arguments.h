#pragma once
// The structured arguments of the configuration and routing commands, each in
// a type of its own so that its reading rule stays with these commands.

#include <map>
#include <string>
#include <vector>

#include "desktop/commands/arguments.h"
#include "desktop/records/argument_records.h"

namespace orvane::desktop {

struct ProviderList {
  std::vector<LocalApiProvider> items;
};
struct ConfigFileList {
  std::vector<RuntimeConfigFileOperation> items;
};
// An object whose values are all texts.
struct TextVariables {
  std::map<std::string, std::string> items;
};
struct ScriptRequest {
  ApiConfigScriptRequest request;
};

template <>
struct ArgumentReader<ProviderList> {
  static ArgumentRead<ProviderList> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<ConfigFileList> {
  static ArgumentRead<ConfigFileList> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<TextVariables> {
  static ArgumentRead<TextVariables> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<ScriptRequest> {
  static ArgumentRead<ScriptRequest> read(const json::Value& value, const ArgumentScope&);
};

}  // namespace orvane::desktop
