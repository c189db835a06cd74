#include "agent/cli/modes.h"

int main(int argc, char** argv) { return orvane::cli::runMain(argc, argv); }
