#include "agent/platformclient/cache_paths.h"

#include <filesystem>

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "platform/folders.h"

namespace orvane::platformclient {

std::string defaultCatalogCachePath(std::string_view apiUrl, std::string_view platformKey) {
  const std::filesystem::path root = platform::dataRoot();
  if (unicode::trimSpace(root.string()).empty()) return "";
  std::string_view url = unicode::trimSpace(apiUrl);
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::string digest = crypto::sha256(std::string(url) + "\n" + std::string(unicode::trimSpace(platformKey)));
  const std::string name = encoding::hexEncode(std::string_view(digest).substr(0, 12)) + ".json";
  return (root / "Orvane" / "catalog" / name).string();
}

}  // namespace orvane::platformclient
