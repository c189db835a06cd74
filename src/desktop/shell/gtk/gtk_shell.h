#pragma once
// The window shell on GTK 3 and WebKitGTK: the program's entry.

#include "desktop/appcontext/embedded_assets.h"

namespace orvane::desktop {

struct DesktopOptions {
  // Let a WebDriver session drive the window (off unless asked for).
  bool automation = false;
};

// "--automation" turns automation on; other arguments are ignored.
DesktopOptions parseDesktopArguments(int argc, char** argv);

// The whole life of orvane-desktop; never returns.
[[noreturn]] void runDesktopProgram(int argc, char** argv, const EmbeddedAssets& assets);

}  // namespace orvane::desktop
