#pragma once
// The end-of-session guard: keeps `session_ending` in step with the end of
// the user's session or of the system, from event sources that the window
// shell provides (termination signals, the login manager's shutdown notice)
// and that tests replace.

#include <functional>
#include <memory>
#include <vector>

#include "common/error.h"

namespace orvane::desktop {

enum class SessionEndEvent {
  // The session or the system is about to end: no new background process.
  QueryEnd,
  // The end was called off: launchers may start processes again.
  EndCancelled,
  // The session ends now (SIGTERM or SIGHUP): mark it and leave, with the
  // daemon, the session hosts and the terminals left running.
  Terminate,
};

class SessionEndSource {
 public:
  virtual ~SessionEndSource() = default;
  // Starts delivering events on the main thread.
  virtual Status start(std::function<void(SessionEndEvent)> deliver) = 0;
  // Stops delivering; idempotent.
  virtual void stop() = 0;
};

class SessionEndGuard {
 public:
  // `leave` ends the application (its exit clean-up sees the flag set).
  SessionEndGuard(std::vector<std::unique_ptr<SessionEndSource>> sources, std::function<void()> leave);
  ~SessionEndGuard() { remove(); }
  SessionEndGuard(const SessionEndGuard&) = delete;
  SessionEndGuard& operator=(const SessionEndGuard&) = delete;

  // Starts every source; the first failure stops those already started and
  // is returned.
  Status install();
  // The window is gone: no further events.
  void remove();

  void handle(SessionEndEvent event);

 private:
  std::vector<std::unique_ptr<SessionEndSource>> sources_;
  std::function<void()> leave_;
};

}  // namespace orvane::desktop
