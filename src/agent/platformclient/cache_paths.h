#pragma once
// Where the platform client keeps its cache files: under "Orvane" in the
// user cache folder ($XDG_CACHE_HOME, else ~/.cache), the folder that holds
// every cache of the agent program.

#include <optional>
#include <string>
#include <string_view>

#include "agent/platformclient/records.h"

namespace orvane::platformclient {

// "Orvane/catalog/<24 hex digits>.json": the first 12 bytes of the SHA-256
// of the API URL (trimmed, trailing "/" removed), a line feed and the
// trimmed platform key. Empty when there is no cache folder.
std::string defaultCatalogCachePath(std::string_view apiUrl, std::string_view platform);

// Trimmed and in lower case; "x64", "amd64" and "x86_64" are "x86_64",
// "arm64" and "aarch64" are "arm64".
std::string normalizeRuntimeArchitecture(std::string_view architecture);

// "Orvane/runtime-config/<32 hex digits>.json": the first 16 bytes of the
// SHA-256 of {"API","Agent","Platform","Arch","Target"} (the base URL
// without trailing "/", the normalised architecture). One file serves one
// agent, platform, architecture and target per platform service; empty when
// there is no cache folder.
std::string runtimeConfigCachePath(std::string_view baseUrl, std::string_view agentId, std::string_view platform,
                                   std::string_view architecture, const std::optional<RuntimeConfigTarget>& target);

}  // namespace orvane::platformclient
