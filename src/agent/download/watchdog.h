#pragma once
// Watches one attempt's transfer: cancels it when no byte arrived for the
// stall time, or when a whole window's average speed stayed below the
// minimum, and logs progress once per window.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/context.h"
#include "common/structured_log.h"

namespace orvane::download {

struct WatchdogSettings {
  std::int64_t lowSpeedBytes = 0;  // 0: no speed check
  std::chrono::nanoseconds window{0};
  std::chrono::nanoseconds stallTimeout{0};
  std::int64_t offset = 0;  // bytes the partial file held before this attempt
  std::int64_t total = -1;  // the announced size
};

class Watchdog {
 public:
  // Starts watching `received` (bytes of this attempt); a stall cancels
  // `request`.
  Watchdog(WatchdogSettings settings, const std::atomic<std::int64_t>& received, Context request,
           const log::StructuredLogger& logger);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops watching and waits for the watcher to end.
  void stop();
  bool stalled() const { return stalled_.load(); }

  // A quarter of the window, between 1 ms and 1 s.
  static std::chrono::nanoseconds tickPeriod(std::chrono::nanoseconds window);

 private:
  void run();

  const WatchdogSettings settings_;
  const std::atomic<std::int64_t>& received_;
  const Context request_;
  const log::StructuredLogger& logger_;
  std::atomic<bool> stalled_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane::download
