// Modes whose implementation has not landed yet: each ends with a clear
// failure instead of the usage line, so callers can tell them apart.

#include "agent/cli/fail.h"
#include "agent/cli/mode_entries.h"

namespace orvane::cli {

int runJobMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "job"); }
int runCatalogMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "catalog"); }
int runRuntimeProfileMode(const std::vector<std::string>&) {
  fail("%s mode is not available yet", "runtime-profile");
}
int runRuntimeCacheRefreshMode(const std::vector<std::string>&) {
  fail("%s mode is not available yet", "runtime-cache-refresh");
}

}  // namespace orvane::cli
