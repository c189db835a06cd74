#pragma once
// A wake-up descriptor: becomes readable once signalled and stays so, for
// poll() loops that must also hear "stop" (a context ending, a shutdown).
// Part of the base layer (Context's wake descriptor is one).

namespace orvane::platform {

class EventFd {
 public:
  // Non-blocking and close-on-exec; already readable when `signalled`. fd()
  // is -1 when the system had no descriptor to give.
  explicit EventFd(bool signalled = false);
  ~EventFd();
  EventFd(EventFd&& other) noexcept;
  EventFd& operator=(EventFd&& other) noexcept;
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Makes it readable; safe from any thread, more than once.
  void signal() const;

 private:
  int fd_ = -1;
};

}  // namespace orvane::platform
