#include "agent/cli/modes.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cli/fail.h"
#include "agent/cli/mode_entries.h"
#include "agent/cli/profile_mode.h"
#include "platform/process_hygiene.h"

namespace orvane::cli {
namespace {

using Args = std::vector<std::string>;

struct Mode {
  std::string_view word;
  int (*run)(const Args&, const Wiring&);
};

// A mode without a seam.
template <int (*modeMain)(const Args&)>
int plain(const Args& args, const Wiring&) {
  return modeMain(args);
}

int job(const Args& args, const Wiring& wiring) { return runJobMode(args, wiring.installTunnel); }

int daemon(const Args& args, const Wiring& wiring) { return runDaemonMode(args, wiring.runner, wiring.routing); }

int profile(const Args& args, const Wiring& wiring) {
  runProfile(args, wiring.profileRuntime != nullptr ? *wiring.profileRuntime : defaultProfileRuntime());
}

// Mode words compare exactly; runtime-cache-refresh is left out of the usage line.
constexpr std::array kModes{
    Mode{"job", job},
    Mode{"task", plain<runTaskMode>},
    Mode{"attach", plain<runAttachMode>},
    Mode{"config", plain<runConfigMode>},
    Mode{"daemon", daemon},
    Mode{"catalog", plain<runCatalogMode>},
    Mode{"profile", profile},
    Mode{"download", plain<runDownloadMode>},
    Mode{"api-proxy", plain<runApiProxyMode>},
    Mode{"check-api", plain<runCheckApiMode>},
    Mode{"runtime-profile", plain<runRuntimeProfileMode>},
    Mode{"terminal-attach", plain<runTerminalAttachMode>},
    Mode{"runtime-cache-refresh", plain<runRuntimeCacheRefreshMode>},
};

constexpr std::string_view kUsage =
    "usage: orvane-agent "
    "<catalog|runtime-profile|job|download|daemon|task|api-proxy|check-api|profile|config|attach|terminal-attach> "
    "[options]\n";

}  // namespace

int runMain(int argc, char** argv, const Wiring& wiring) {
  platform::applyProcessHygiene();
  if (argc < 2) exitWithMessage(kUsage, 2);
  const std::string_view word = argv[1];
  for (const Mode& mode : kModes) {
    if (mode.word == word) return mode.run(Args(argv + 2, argv + argc), wiring);
  }
  exitWithMessage(kUsage, 2);
}

}  // namespace orvane::cli
