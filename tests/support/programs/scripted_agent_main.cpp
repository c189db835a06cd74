// The agent program with the scripted job runner in its daemon mode; every
// other mode is the real one. Built for tests only.

#include <string_view>

#include "agent/cli/daemon_mode.h"
#include "agent/cli/modes.h"
#include "support/programs/scripted_runner.h"
#include "platform/process_hygiene.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "daemon") {
    orvane::platform::applyProcessHygiene();
    return orvane::cli::runDaemonMode(std::vector<std::string>(argv + 2, argv + argc),
                                      orvane::testing::scriptedRunner());
  }
  return orvane::cli::runMain(argc, argv);
}
