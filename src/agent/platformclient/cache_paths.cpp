#include "agent/platformclient/cache_paths.h"

#include <filesystem>

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/folders.h"

namespace orvane::platformclient {
namespace {

// The one user cache folder of this system's programs (the edge history
// lives there too); state stays in the data root.
std::filesystem::path cacheRoot() {
  const std::filesystem::path root = platform::userCacheDir();
  if (unicode::trimSpace(root.string()).empty()) return {};
  return root / "Orvane";
}

}  // namespace

std::string defaultCatalogCachePath(std::string_view apiUrl, std::string_view platformKey) {
  const std::filesystem::path root = cacheRoot();
  if (root.empty()) return "";
  std::string_view url = unicode::trimSpace(apiUrl);
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::string digest = crypto::sha256(std::string(url) + "\n" + std::string(unicode::trimSpace(platformKey)));
  const std::string name = encoding::hexEncode(std::string_view(digest).substr(0, 12)) + ".json";
  return (root / "catalog" / name).string();
}

std::string normalizeRuntimeArchitecture(std::string_view architecture) {
  std::string arch = unicode::toLower(unicode::trimSpace(architecture));
  if (arch == "x64" || arch == "amd64" || arch == "x86_64") return "x86_64";
  if (arch == "arm64" || arch == "aarch64") return "arm64";
  return arch;
}

std::string runtimeConfigCachePath(std::string_view baseUrl, std::string_view agentId, std::string_view platform,
                                   std::string_view architecture, const std::optional<RuntimeConfigTarget>& target) {
  const std::filesystem::path root = cacheRoot();
  if (root.empty()) return "";
  while (baseUrl.ends_with('/')) baseUrl.remove_suffix(1);
  const RuntimeConfigTarget given = target.value_or(RuntimeConfigTarget{});
  const json::Value key{{"API", baseUrl},
                        {"Agent", agentId},
                        {"Platform", platform},
                        {"Arch", normalizeRuntimeArchitecture(architecture)},
                        {"Target", json::Value{{"APIPlatformID", given.apiPlatformId},
                                               {"GroupID", given.groupId},
                                               {"ModelID", given.modelId}}}};
  const std::string digest = crypto::sha256(json::marshal(key));
  return (root / "runtime-config" / (encoding::hexEncode(std::string_view(digest).substr(0, 16)) + ".json")).string();
}

}  // namespace orvane::platformclient
