#include "desktop/lifecycle/exit_flags.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

bool shuttingDown = false;

TEST(LauncherGuard, RefusesWhileTheSessionTheSystemOrTheApplicationEnds) {
  setSystemShutdownProbe(+[] { return shuttingDown; });
  struct Step {
    const char* what;
    bool sessionEnding;
    bool systemShutdown;
    bool exiting;
    bool allowed;
  };
  // In this order: the application's exit, once marked, stays.
  const Step steps[] = {
      {"nothing ends", false, false, false, true},
      {"the session ends", true, false, false, false},
      {"the end was called off", false, false, false, true},
      {"the system shuts down", false, true, false, false},
      {"the shutdown was called off", false, false, false, true},
      {"the application exits", false, false, true, false},
  };
  for (const Step& step : steps) {
    setSessionEnding(step.sessionEnding);
    shuttingDown = step.systemShutdown;
    if (step.exiting) markAppExiting();
    EXPECT_EQ(desktopIsExiting(), !step.allowed) << step.what;
    auto allowed = ensureLaunchAllowed();
    EXPECT_EQ(allowed.has_value(), step.allowed) << step.what;
    if (!allowed) {
      EXPECT_EQ(allowed.error().message(), "系统或 Orvane 正在退出，已停止启动后台进程");
    }
  }
  // Only a process that runs the next desktop after it clears the flags.
  setSessionEnding(true);
  resetExitFlags();
  EXPECT_FALSE(desktopIsExiting());
  setSystemShutdownProbe(nullptr);
}

}  // namespace
}  // namespace orvane::desktop
