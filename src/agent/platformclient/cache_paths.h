#pragma once
// Where the platform client keeps its cache files: under "Orvane" in the
// per-user cache folder (the data root here, as on Windows, where it is the
// local application data folder).

#include <string>
#include <string_view>

namespace orvane::platformclient {

// "Orvane/catalog/<24 hex digits>.json": the first 12 bytes of the SHA-256
// of the API URL (trimmed, trailing "/" removed), a line feed and the
// trimmed platform key. Empty when there is no cache folder.
std::string defaultCatalogCachePath(std::string_view apiUrl, std::string_view platform);

}  // namespace orvane::platformclient
