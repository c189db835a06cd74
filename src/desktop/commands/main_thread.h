#pragma once
// The window toolkit's main thread as the command layer sees it: answers,
// channel messages and window work are handed to it from any thread.

#include <functional>

namespace orvane::desktop {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `task` on the main thread soon, after the tasks posted before it
  // (from any thread); never inline, even when called on the main thread.
  virtual void post(std::move_only_function<void()> task) = 0;
  // Whether the caller is the main thread.
  virtual bool isCurrent() const = 0;
};

}  // namespace orvane::desktop
