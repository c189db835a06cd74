// The agent program whose profile mode runs the command a test's cache file
// names; every other mode is the real one. Built for tests only; it sits
// beside the session host so that its daemon starts real sessions.

#include "agent/cli/modes.h"
#include "support/programs/command_profile_runtime.h"

int main(int argc, char** argv) {
  return orvane::cli::runMain(argc, argv, {.profileRuntime = &orvane::testing::commandProfileRuntime()});
}
