#pragma once
// The agent catalog: the trust checks every catalog passes before anything
// uses it, and its cache file, which serves the last good catalog for up to
// 24 hours when the platform cannot be reached or lists no agent. The fetch
// itself is Client::listAgentCatalog and Client::listAgentCatalogCached.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platformclient/records.h"
#include "common/error.h"

namespace orvane::platformclient {

inline constexpr std::chrono::hours kCatalogCacheLifetime{24};

// The platform key is required; agent identifiers (trimmed) are present and
// unique; an entry with supported platforms names this one.
Status validateAgentCatalog(const std::vector<AgentCatalogEntry>& entries, std::string_view platform);
// "*", the key itself, or the family ("windows", "macos", "linux") of a key
// that begins with it plus "-"; both sides trimmed and in lower case.
bool containsCatalogPlatform(const std::vector<std::string>& platforms, std::string_view platform);

// Writes the envelope {schema 2, fetchedAt, platform, agents, digest}
// through a private temporary file and a rename; a blank path writes nothing.
Status writeCatalogCache(const std::string& path, std::string_view platform,
                         const std::vector<AgentCatalogEntry>& entries,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The cached entries when the file is whole, for this platform and at most
// 24 hours old at `now`.
Result<std::vector<AgentCatalogEntry>> readCatalogCache(const std::string& path, std::string_view platform,
                                                        std::chrono::system_clock::time_point now);

}  // namespace orvane::platformclient
