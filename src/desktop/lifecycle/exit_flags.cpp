#include "desktop/lifecycle/exit_flags.h"

#include <atomic>

namespace orvane::desktop {
namespace {

std::atomic<bool> sessionEndingFlag{false};
std::atomic<bool> appExitingFlag{false};
std::atomic<ShutdownProbe> shutdownProbe{nullptr};

}  // namespace

bool sessionEnding() { return sessionEndingFlag.load(); }
void setSessionEnding(bool ending) { sessionEndingFlag.store(ending); }

bool appExiting() { return appExitingFlag.load(); }
void markAppExiting() { appExitingFlag.store(true); }

void resetExitFlags() {
  sessionEndingFlag.store(false);
  appExitingFlag.store(false);
}

void setSystemShutdownProbe(ShutdownProbe probe) { shutdownProbe.store(probe); }

bool systemShuttingDown() {
  const ShutdownProbe probe = shutdownProbe.load();
  return probe != nullptr && probe();
}

bool desktopIsExiting() { return sessionEnding() || appExiting() || systemShuttingDown(); }

Status ensureLaunchAllowed() {
  if (desktopIsExiting()) return fail(std::string(kLaunchRefused));
  return {};
}

}  // namespace orvane::desktop
