#pragma once
// The job runner's catalog lookup, with the cache file that the environment
// may move (ORVANE_CATALOG_CACHE names a folder holding "catalog.json").

#include <string>
#include <string_view>
#include <vector>

#include "agent/platformclient/platform_lookups.h"

namespace orvane::agentjob {

inline constexpr std::string_view kCatalogCacheVariable = "ORVANE_CATALOG_CACHE";

// "catalog.json" in the folder ORVANE_CATALOG_CACHE names when it is not
// blank, else the platform client's default cache file for the API address
// and platform.
std::string catalogCachePath(std::string_view apiUrl, std::string_view platform);

Result<std::vector<platformclient::AgentCatalogEntry>> listCatalog(const Context& ctx,
                                                                   platformclient::PlatformLookups& lookups,
                                                                   std::string_view apiUrl,
                                                                   std::string_view platformKey);

}  // namespace orvane::agentjob
