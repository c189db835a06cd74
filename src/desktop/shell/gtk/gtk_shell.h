#pragma once
// The window shell on GTK 3 and WebKitGTK: the program's entry.

#include <functional>

#include "desktop/appcontext/embedded_assets.h"
#include "desktop/commands/command_registry.h"

namespace orvane::desktop {

struct DesktopOptions {
  // Let a WebDriver session drive the window (off unless asked for).
  bool automation = false;
};

// "--automation" turns automation on; other arguments are ignored.
DesktopOptions parseDesktopArguments(int argc, char** argv);

// Registers the command bodies of every family.
using CommandFamilies = std::function<void(CommandRegistry&)>;

// The whole life of orvane-desktop; never returns.
[[noreturn]] void runDesktopProgram(int argc, char** argv, const EmbeddedAssets& assets,
                                    const CommandFamilies& families);

}  // namespace orvane::desktop
