#pragma once
// The desktop program's life: start-up in a fixed order, the setup hook, the
// run events and the end of the process.

#include "desktop/appcontext/asset_store.h"
#include "desktop/shell/desktop_shell.h"
#include "desktop/shell/login_startup.h"

namespace orvane::desktop {

// The single instance, the saved login start, the end-of-session guard and
// the fitting of window "main", then showing and focusing it. A failed
// login-start synchronisation is only reported on standard error.
Status setupHook(AppHandle& app);

void runEventHandler(AppHandle& app, RunEvent event);

// Registers the managed stores, builds the application context on a thread
// with an 8 MiB stack (exit status 101 when the build fails), builds the
// shell ("error while building Orvane desktop" is fatal) and runs it. The
// process then ends at once, so that nothing is destroyed under a worker.
[[noreturn]] void runDesktop(const AssetStore& assets, const ShellFactory& buildShell);

}  // namespace orvane::desktop
