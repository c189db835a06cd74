// Modes whose implementation has not landed yet: each ends with a clear
// failure instead of the usage line, so callers can tell them apart.

#include "agent/cli/fail.h"
#include "agent/cli/mode_entries.h"

namespace orvane::cli {

int runJobMode(const std::vector<std::string>&) { fail("%s mode is not available yet", "job"); }

}  // namespace orvane::cli
