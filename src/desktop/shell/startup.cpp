#include "desktop/shell/startup.h"

#include <cstring>
#include <exception>
#include <iostream>

#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/startup_tasks.h"
#include "desktop/sessions/session_store.h"
#include "desktop/shell/exit_cleanup.h"
#include "desktop/shell/single_instance.h"
#include "platform/process_exit.h"
#include "platform/thread.h"

namespace orvane::desktop {
namespace {

constexpr std::size_t kContextStack = 0x800000;
constexpr int kContextFailedStatus = 101;
constexpr int kFatalStatus = 1;

void showAndFocus(AppHandle& app) {
  if (ShellWindow* window = app.window(kMainWindowLabel)) {
    // Neither request's failure matters: the window exists either way.
    [[maybe_unused]] auto shown = window->show();
    [[maybe_unused]] auto focused = window->focus();
  }
}

}  // namespace

Status setupHook(AppHandle& app) {
  auto instance = ensureSingleInstance();
  if (!instance) return fail(instance.error());
  app.state().manage(std::make_unique<SingleInstanceLock>(std::move(*instance)));
  runStartupTasks();

  auto places = userLoginStartupPlaces();
  auto synced = places ? syncLoginStartup(LoginStartupChoice::Saved, *places) : Result<bool>(fail(places.error()));
  if (!synced) std::cerr << "Could not synchronize Orvane login startup: " << synced.error().message() << "\n";

  if (ShellWindow* window = app.window(kMainWindowLabel)) {
    if (auto guarded = window->installSessionEndGuard(); !guarded) return guarded;
    keepWindowOnMonitor(*window);
  }
  showAndFocus(app);
  return {};
}

void runEventHandler(AppHandle& app, RunEvent event) {
  switch (event) {
    case RunEvent::ExitRequested:
    case RunEvent::Exit:
      cleanupOnExit(app.state());
      break;
    case RunEvent::Ready:
      showAndFocus(app);
      break;
    case RunEvent::Other:
      break;
  }
}

void runDesktop(const AssetStore& assets, const ShellFactory& buildShell) {
  // Kept for the life of the process (which ends without destructors).
  auto& state = *new ManagedState();
  state.manage(std::make_unique<TaskStore>());
  state.manage(std::make_unique<SessionStore>());

  std::optional<Result<AppContext>> context;
  int threadError = 0;
  const bool ran = platform::runOnThreadWithStack(
      kContextStack,
      [&] {
        try {
          context = buildAppContext(assets);
        } catch (const std::exception& e) {
          context = fail(e.what());
        }
      },
      threadError);
  if (!ran) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(threadError) << "\n";
    platform::exitImmediately(kFatalStatus);
  }
  if (!context || !*context) {
    std::cerr << "The generated application context failed during creation: "
              << (context ? context->error().message() : "no result") << "\n";
    platform::exitImmediately(kContextFailedStatus);
  }

  auto shell = buildShell(**context, state);
  if (!shell) {
    std::cerr << "error while building Orvane desktop: " << shell.error().message() << "\n";
    platform::exitImmediately(kFatalStatus);
  }
  (*shell)->run(setupHook, runEventHandler);
  platform::exitImmediately(0);
}

}  // namespace orvane::desktop
