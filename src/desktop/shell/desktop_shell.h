#pragma once
// What the start-up needs of the window shell. The GTK shell (gtk/)
// implements it; tests drive the start-up with a fake.

#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "desktop/appcontext/app_context.h"
#include "desktop/lifecycle/managed_state.h"
#include "desktop/shell/window_control.h"
#include "desktop/shell/window_fitting.h"

namespace orvane::desktop {

enum class RunEvent { ExitRequested, Exit, Ready, Other };

class ShellWindow : public FittableWindow {
 public:
  virtual Status installSessionEndGuard() = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  // The operations the page may call on this window.
  virtual WindowControl& control() = 0;
};

// The application handle that the setup hook, the run events and the
// commands get.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual ManagedState& state() = 0;
  // nullptr when there is no window of that label.
  virtual ShellWindow* window(std::string_view label) = 0;
  // Main thread: ends the application by its ordinary path (the windows
  // close, the exit clean-up runs, the process exits with status 0).
  virtual void requestExit() = 0;
};

using SetupHook = std::function<Status(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;

// The application built from the context.
class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop. When it is ready the shell creates the window
  // "main" (hidden), runs `setup` (a failure is reported as "Failed to setup
  // app: <text>" and ends the process without a window), then delivers the
  // ready event; every later run event goes to `onEvent`. Returns when the
  // loop has ended and the exit event was delivered.
  virtual void run(const SetupHook& setup, const RunEventHandler& onEvent) = 0;
};

using ShellFactory = std::function<Result<std::unique_ptr<Shell>>(const AppContext& context, ManagedState& state)>;

}  // namespace orvane::desktop
