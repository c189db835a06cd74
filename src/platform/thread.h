#pragma once
// Threads: starting a named thread, naming the calling one, keeping the
// termination signals away from it, and running work on a thread with a
// stack of a chosen size.
//
//   auto worker = platform::startThread("taskd-conn", [] { ... });
//
// Names are cut to 15 bytes (the kernel's limit). Part of the base layer:
// depends on nothing of ours, so src/common uses it too.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace orvane::platform {

inline constexpr std::size_t kThreadNameLimit = 15;

// Names the calling thread (shown by ps, top and debuggers).
void setThreadName(std::string_view name);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so that they stay
// for the thread that waits for them (see signals.h).
void blockTerminationSignals();

// A thread named `name` running `body`; throws std::system_error as
// std::thread does when no thread can be started.
template <typename Body>
std::thread startThread(std::string name, Body&& body) {
  return std::thread([name = std::move(name), body = std::forward<Body>(body)]() mutable {
    setThreadName(name);
    body();
  });
}

// Runs `work` on a new thread whose stack is `stackBytes` and waits for it.
// Returns false, running nothing, when the thread cannot be created (errno
// in `error`). `work` must not throw.
bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work, int& error);

}  // namespace orvane::platform
