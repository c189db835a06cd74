#include "agent/sessionadapter/environment.h"

#include "common/unicode.h"
#include "platform/folders.h"

namespace orvane::sessionadapter {

Environment hostEnvironment() { return Environment{[] { return platform::homeDir(); }, PathPolicy::host()}; }

Environment fixedEnvironment(std::filesystem::path home, PathPolicy paths) {
  return Environment{[home = std::move(home)] { return home; }, paths};
}

std::filesystem::path providerHome(const Environment& env, std::string_view agentFolder) {
  if (!env.homeDir) return {};
  const std::filesystem::path home = env.homeDir();
  if (unicode::trimSpace(home.native()).empty()) return {};
  return home / agentFolder;
}

}  // namespace orvane::sessionadapter
