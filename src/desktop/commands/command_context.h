#pragma once
// What a command body gets besides its arguments: the application's managed
// stores and the way onto the main thread, for the few bodies that must use
// the window toolkit (the folder dialog). Bodies run on the command thread or
// a blocking worker, never on the main thread itself.

#include <future>
#include <type_traits>
#include <utility>

#include "desktop/commands/main_thread.h"
#include "desktop/lifecycle/managed_state.h"

namespace orvane::desktop {

class AppHandle;

class CommandContext {
 public:
  CommandContext(ManagedState& state, MainThread& mainThread, AppHandle* app = nullptr)
      : state_(state), mainThread_(mainThread), app_(app) {}

  ManagedState& state() const { return state_; }
  MainThread& mainThread() const { return mainThread_; }
  // The application handle (windows); only for work run through onMainThread.
  AppHandle* app() const { return app_; }

  // Runs `work` on the main thread and waits for its result.
  template <typename F>
  std::invoke_result_t<F&> onMainThread(F work) const {
    using R = std::invoke_result_t<F&>;
    if (mainThread_.isCurrent()) return work();
    std::promise<R> done;
    std::future<R> result = done.get_future();
    mainThread_.post([&work, &done] {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          done.set_value();
        } else {
          done.set_value(work());
        }
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    return result.get();
  }

 private:
  ManagedState& state_;
  MainThread& mainThread_;
  AppHandle* app_;
};

}  // namespace orvane::desktop
