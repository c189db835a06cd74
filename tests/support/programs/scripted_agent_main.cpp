// The agent program with the scripted job runner in its daemon mode; every
// other mode is the real one. Built for tests only.

#include "agent/cli/modes.h"
#include "support/programs/scripted_runner.h"

int main(int argc, char** argv) {
  return orvane::cli::runMain(argc, argv, {.runner = orvane::testing::scriptedRunner()});
}
