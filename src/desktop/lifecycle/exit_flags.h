#pragma once
// The desktop's two process-wide flags and the one check that every launcher
// of a background process makes before it starts anything.
//
// `session_ending` follows the end of the user's session (set when the
// session or the system is about to end, cleared again when that is called
// off); `app_exiting` is set once, by the exit clean-up, and never cleared.
// Both are single atomic bytes: written on the main thread, read by workers.

#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

inline constexpr std::string_view kLaunchRefused = "系统或 Orvane 正在退出，已停止启动后台进程";

bool sessionEnding();
void setSessionEnding(bool ending);

bool appExiting();
void markAppExiting();
// Clears both flags, as at start. Only for a process that runs one desktop
// after another (the test suites); a shipped desktop never calls it.
void resetExitFlags();

// Whether the system as a whole is shutting down. The window shell installs
// the real question once at start-up, before any worker runs; until then the
// answer is no.
using ShutdownProbe = bool (*)();
void setSystemShutdownProbe(ShutdownProbe probe);
bool systemShuttingDown();

// Any of the three: the session ends, the application exits, the system
// shuts down.
bool desktopIsExiting();

// The launcher guard: fails with kLaunchRefused while desktopIsExiting().
// Every desktop code path that starts a process calls it first.
Status ensureLaunchAllowed();

}  // namespace orvane::desktop
