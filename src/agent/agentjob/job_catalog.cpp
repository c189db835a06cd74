#include "agent/agentjob/job_catalog.h"

#include <cstdlib>
#include <filesystem>

#include "agent/platformclient/cache_paths.h"
#include "common/unicode.h"

namespace orvane::agentjob {

std::string catalogCachePath(std::string_view apiUrl, std::string_view platform) {
  const char* folder = std::getenv(std::string(kCatalogCacheVariable).c_str());
  if (const std::string_view trimmed = unicode::trimSpace(folder == nullptr ? "" : folder); !trimmed.empty()) {
    return (std::filesystem::path(trimmed) / "catalog.json").string();
  }
  return platformclient::defaultCatalogCachePath(apiUrl, platform);
}

Result<std::vector<platformclient::AgentCatalogEntry>> listCatalog(const Context& ctx,
                                                                   platformclient::PlatformLookups& lookups,
                                                                   std::string_view apiUrl,
                                                                   std::string_view platformKey) {
  return lookups.listAgentCatalogCached(ctx, platformKey, catalogCachePath(apiUrl, platformKey));
}

}  // namespace orvane::agentjob
