#include "agent/cli/modes.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cli/fail.h"
#include "agent/cli/mode_entries.h"
#include "platform/process_hygiene.h"

namespace orvane::cli {
namespace {

struct Mode {
  std::string_view word;
  int (*run)(const std::vector<std::string>&);
};

// Mode words compare exactly; runtime-cache-refresh is left out of the usage line.
constexpr std::array kModes{
    Mode{"job", runJobMode},
    Mode{"task", runTaskMode},
    Mode{"attach", runAttachMode},
    Mode{"config", runConfigMode},
    Mode{"daemon", runDaemonMode},
    Mode{"catalog", runCatalogMode},
    Mode{"profile", runProfileMode},
    Mode{"download", runDownloadMode},
    Mode{"api-proxy", runApiProxyMode},
    Mode{"check-api", runCheckApiMode},
    Mode{"runtime-profile", runRuntimeProfileMode},
    Mode{"terminal-attach", runTerminalAttachMode},
    Mode{"runtime-cache-refresh", runRuntimeCacheRefreshMode},
};

constexpr std::string_view kUsage =
    "usage: orvane-agent "
    "<catalog|runtime-profile|job|download|daemon|task|api-proxy|check-api|profile|config|attach|terminal-attach> "
    "[options]\n";

}  // namespace

int runMain(int argc, char** argv) {
  platform::applyProcessHygiene();
  if (argc < 2) exitWithMessage(kUsage, 2);
  const std::string_view word = argv[1];
  for (const Mode& mode : kModes) {
    if (mode.word == word) return mode.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  exitWithMessage(kUsage, 2);
}

}  // namespace orvane::cli
