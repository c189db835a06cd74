// The agent program whose profile mode runs the command a test's cache file
// names; every other mode is the real one. Built for tests only; it sits
// beside the session host so that its daemon starts real sessions.

#include <string_view>
#include <vector>

#include "support/programs/command_profile_runtime.h"
#include "agent/cli/modes.h"
#include "agent/cli/profile_mode.h"
#include "platform/process_hygiene.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "profile") {
    orvane::platform::applyProcessHygiene();
    orvane::cli::runProfile(std::vector<std::string>(argv + 2, argv + argc), orvane::testing::commandProfileRuntime());
  }
  return orvane::cli::runMain(argc, argv);
}
