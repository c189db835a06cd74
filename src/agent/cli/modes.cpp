#include "agent/cli/modes.h"

#include <cstdio>

namespace orvane::cli {

int runMain(int, char**) {
  std::fputs("usage: orvane-agent <catalog|runtime-profile|job|download|daemon|task|api-proxy|check-api|profile|config|attach|terminal-attach> [options]\n", stderr);
  return 2;
}

}  // namespace orvane::cli
