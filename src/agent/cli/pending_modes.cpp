// Modes whose implementation has not landed yet: each ends with a clear
// failure instead of the usage line, so callers can tell them apart.

#include "agent/cli/fail.h"
#include "agent/cli/mode_entries.h"

namespace orvane::cli {

int runJobMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "job"); }
int runAttachMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "attach"); }
int runConfigMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "config"); }
int runCatalogMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "catalog"); }
int runProfileMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "profile"); }
int runDownloadMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "download"); }
int runApiProxyMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "api-proxy"); }
int runCheckApiMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "check-api"); }
int runRuntimeProfileMode(const std::vector<std::string>&) {
  fail("%s mode is not available yet", "runtime-profile");
}
int runTerminalAttachMode(const std::vector<std::string>&) {
  fail("%s mode is not available yet", "terminal-attach");
}
int runRuntimeCacheRefreshMode(const std::vector<std::string>&) {
  fail("%s mode is not available yet", "runtime-cache-refresh");
}

}  // namespace orvane::cli
