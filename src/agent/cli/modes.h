#pragma once

namespace orvane::cli {

// Picks the mode from the first argument and runs it; the process's exit status.
int runMain(int argc, char** argv);

}  // namespace orvane::cli
