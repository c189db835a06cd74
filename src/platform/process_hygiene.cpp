#include "platform/process_hygiene.h"

#include <csignal>

namespace orvane::platform {

void applyProcessHygiene() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvane::platform
