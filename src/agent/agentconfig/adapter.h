#pragma once
// Which file holds an agent's native configuration: an adapter built from the
// descriptor the platform service publishes (its kind and candidate paths),
// or one without a descriptor, which then needs an explicit path.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/path_policy.h"

namespace orvane::agentconfig {

inline constexpr std::string_view kJsonProviderList = "json-provider-list";
inline constexpr std::string_view kTomlProviderList = "toml-provider-list";
inline constexpr std::string_view kYamlProviderList = "yaml-provider-list";
inline constexpr std::string_view kDotenvProviderList = "dotenv-provider-list";
inline constexpr std::string_view kDeepSeekHarnessSettings = "deepseek-harness-settings-v1";

inline constexpr std::size_t kMaxAdapterPaths = 8;

struct Adapter {
  std::string agentId;
  std::string kind;                // empty without a descriptor
  std::vector<std::string> paths;  // absolute, cleaned, distinct, in the declared order
};

// An adapter for the agent alone; the adapter identifier does not change it.
Adapter adapterForId(std::string_view adapterId, std::string_view agentId);

// Decodes the descriptor {"id","kind","paths"} and resolves its paths:
// trimmed, environment references expanded, made absolute, cleaned, repeats
// dropped (compared under `paths`, whose rules default to the host's).
Result<Adapter> adapterForDescriptor(std::string_view descriptorJson, std::string_view agentId,
                                     const PathPolicy& pathRules = PathPolicy::host());

// The first candidate that exists and is not a folder; else the first one.
Result<std::string> locate(const Adapter& adapter);

// Expands environment references in a descriptor path: a leading "~" and
// "${HOME}" become the home folder, then $NAME and ${NAME} (Go's os.Expand
// rules), then "%USERPROFILE%" and "%HOME%", then up to 32 rounds of %NAME%.
std::string expandEnvironment(std::string_view text);

// Keeps the first of each path, comparing under `pathRules`; each kept entry
// keeps its own spelling.
std::vector<std::string> uniquePaths(const std::vector<std::string>& paths, const PathPolicy& pathRules);

}  // namespace orvane::agentconfig
