#pragma once
// An agent's runtime configuration: the snapshot rules every configuration
// passes before it is used or cached, and the per-device cache file from
// which lifecycle operations also run without the network. The fetch is
// Client::getRuntimeConfigConditional and Client::getRuntimeConfigCached.

#include <string>
#include <string_view>

#include "agent/platformclient/platform_lookups.h"
#include "agent/platformclient/records.h"
#include "common/error.h"

namespace orvane::platformclient {

// The content of one cache file.
struct RuntimeConfigEnvelope {
  std::int64_t schemaVersion = 1;
  RuntimeConfig config;
  std::string etag;     // the answer's entity tag, as received
  std::string variant;  // which request produced the answer
};

// The configuration is for this agent and platform, has an effective
// configuration and a workflow, its scripts are whole, and every method and
// step names a script and an action (of its own workflow) that exist.
Status validateRuntimeSnapshot(std::string_view agentId, std::string_view platform, const RuntimeConfig& config);

// The compact JSON array [osVersion, agentVersion, architecture (as given),
// {NodeVersion, NPMVersion}, {APIPlatformID, GroupID, ModelID}].
std::string runtimeRequestVariant(const RuntimeConfigQuery& query);

Status writeRuntimeConfigEnvelope(const std::string& path, const RuntimeConfigEnvelope& envelope);
// Checks the schema and the snapshot rules for the agent and platform.
Result<RuntimeConfigEnvelope> readRuntimeConfigEnvelope(const std::string& path, std::string_view agentId,
                                                        std::string_view platform);
// The cached configuration, whatever request variant or age it has.
Result<RuntimeConfig> readRuntimeConfigCache(const std::string& path, std::string_view agentId,
                                             std::string_view platform);

}  // namespace orvane::platformclient
