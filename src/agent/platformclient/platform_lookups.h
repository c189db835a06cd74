#pragma once
// What the job runner uses of the platform client (client.h implements it):
// the agent catalog and an agent's runtime configuration, each fetched from
// the platform service and kept in a cache file that serves when the
// service cannot.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platformclient/records.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::platformclient {

// One runtime configuration request.
struct RuntimeConfigQuery {
  std::string agentId;
  std::string platform;
  std::string osVersion;
  std::string agentVersion;
  std::string architecture;
  RuntimeVersions versions;
  // Fetch from the service (falling back to the cache when it fails);
  // without it only the cache file is read and nothing is sent.
  bool refresh = false;
  std::optional<RuntimeConfigTarget> target;
};

class PlatformLookups {
 public:
  virtual ~PlatformLookups() = default;
  // The platform's catalog; the cache file (none when the path is empty)
  // serves when the fetch fails or finds no agent.
  virtual Result<std::vector<AgentCatalogEntry>> listAgentCatalogCached(
      const Context& ctx, std::string_view platform, const std::string& cachePath) = 0;
  virtual Result<RuntimeConfig> getRuntimeConfigCached(const Context& ctx,
                                                                       const RuntimeConfigQuery& query) = 0;
};

}  // namespace orvane::platformclient
