#pragma once
// One event-loop thread as the rest of the network layer sees it, without
// Asio: work posted to the thread, descriptors watched for readiness, and
// one-shot timers. Every callback runs on the loop's own thread.

#include <chrono>
#include <functional>
#include <memory>

namespace orvane::net {

class Reactor {
 public:
  // What other parts of the network layer keep per loop thread (the
  // upstream client's shared transfers). Destroyed on the loop's thread
  // before the reactor itself.
  class Local {
   public:
    virtual ~Local() = default;
  };

  class Timer {
   public:
    virtual ~Timer() = default;
    // Calls the timer's callback once after `delay`; arming again replaces
    // the earlier call.
    virtual void arm(std::chrono::milliseconds delay) = 0;
    virtual void cancel() = 0;
  };

  using ReadyFn = std::function<void(int fd, bool readable, bool writable)>;

  virtual ~Reactor() = default;
  // Runs `work` on the loop's thread, after the current callback returns.
  virtual void post(std::function<void()> work) = 0;
  // Calls `ready` each time `fd` is ready for what is asked, until it is
  // watched with other wishes or left. The descriptor stays the caller's.
  virtual void watch(int fd, bool read, bool write, ReadyFn ready) = 0;
  virtual void leave(int fd) = 0;
  virtual std::unique_ptr<Timer> timer(std::function<void()> fired) = 0;
  // The upstream client's state on this thread (empty until it sets one).
  virtual std::unique_ptr<Local>& upstreamLocal() = 0;
};

}  // namespace orvane::net
