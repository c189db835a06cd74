#pragma once
// A small, fixed pool of event-loop threads: each runs its own loop, and the
// connections and upstream exchanges given to it stay on it, so nothing of
// one connection is ever shared between threads.

#include <cstddef>
#include <memory>
#include <string>

#include "agent/net/reactor.h"

namespace orvane::net {

class EventLoop {
 public:
  // `threads` of 0 takes the number of processors.
  explicit EventLoop(std::size_t threads, std::string threadName = "net-loop");
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  std::size_t size() const;
  Reactor& reactor(std::size_t index);
  // The threads in turn, for spreading new connections.
  std::size_t nextIndex();
  // Ends every loop and waits for its thread; safe to call more than once,
  // never from a loop thread.
  void stop();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::net
