#pragma once
// Cancellation and deadlines, shared by everything that may block.
//
// A Context is a cheap handle onto shared state. Cancelling a context ends it
// and every context derived from it, never its parent. A deadline ends the
// context at that time whether or not anybody waits on it (one shared timer
// thread, started on first use, fires them).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/error.h"

namespace orvane {

namespace detail {
struct ContextState;
}

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Unregisters its callback when destroyed or released.
  class CallbackHandle {
   public:
    CallbackHandle() = default;
    ~CallbackHandle();
    CallbackHandle(CallbackHandle&& other) noexcept;
    CallbackHandle& operator=(CallbackHandle&& other) noexcept;
    CallbackHandle(const CallbackHandle&) = delete;
    CallbackHandle& operator=(const CallbackHandle&) = delete;
    // Unregisters the callback. Once this returns the callback no longer
    // starts, unless the context had already ended (it may then be running
    // on the ending thread).
    void release();

   private:
    friend class Context;
    CallbackHandle(std::weak_ptr<detail::ContextState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::ContextState> state_;
    std::uint64_t id_ = 0;
  };

  // The root: never ends, has no deadline; cancel() on it does nothing.
  static Context background();
  // Same as background(), so that a Context can be a plain member.
  Context();
  static Context withCancel(const Context& parent);
  static Context withDeadline(const Context& parent, Clock::time_point deadline);
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context and its descendants with errCanceled().
  void cancel() const;
  bool done() const;
  // errCanceled() or errDeadlineExceeded() once done, nothing before.
  std::optional<Error> err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;

  // True when the context ended within the timeout.
  bool waitFor(Clock::duration timeout) const;
  void wait() const;

  // An eventfd (close-on-exec, owned by the context) that becomes readable
  // once the context ends; for poll() loops. Never read from it.
  int wakeFd() const;

  // Runs `callback` once when the context ends, outside any lock, on the
  // thread that ends it; at once on this thread when it has already ended.
  [[nodiscard]] CallbackHandle onDone(std::function<void()> callback) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ContextState> state_;
};

using CallbackHandle = Context::CallbackHandle;

}  // namespace orvane
