#include "agent/download/watchdog.h"

#include <algorithm>

#include "platform/thread.h"

namespace orvane::download {

using Clock = std::chrono::steady_clock;

Watchdog::Watchdog(WatchdogSettings settings, const std::atomic<std::int64_t>& received, Context request,
                   const log::StructuredLogger& logger)
    : settings_(settings), received_(received), request_(std::move(request)), logger_(logger) {
  thread_ = platform::startThread("download-watch", [this] { run(); });
}

Watchdog::~Watchdog() { stop(); }

void Watchdog::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::chrono::nanoseconds Watchdog::tickPeriod(std::chrono::nanoseconds window) {
  return std::clamp<std::chrono::nanoseconds>(window / 4, std::chrono::milliseconds(1), std::chrono::seconds(1));
}

void Watchdog::run() {
  const auto period = tickPeriod(settings_.window);
  const auto started = Clock::now();
  auto lastProgress = started;
  auto windowStart = started;
  std::int64_t windowBytes = 0;
  std::int64_t previous = 0;
  auto nextTick = started + period;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (wake_.wait_until(lock, nextTick, [&] { return stopping_; })) return;
    }
    // A request that ended otherwise ends the copy, which stops this.
    if (request_.done()) return;
    const auto now = Clock::now();
    nextTick += period;
    if (nextTick <= now) nextTick = now + period;  // fell behind: do not tick in a burst
    const std::int64_t count = received_.load();
    if (count > previous) lastProgress = now;
    previous = count;
    const auto windowLength = now - windowStart;
    const double windowSeconds = std::chrono::duration<double>(windowLength).count();
    const bool stalledOut = now - lastProgress >= settings_.stallTimeout;
    const bool tooSlow = settings_.lowSpeedBytes > 0 && windowLength >= settings_.window &&
                         static_cast<double>(count - windowBytes) / windowSeconds < static_cast<double>(settings_.lowSpeedBytes);
    if (stalledOut || tooSlow) {
      stalled_.store(true);
      request_.cancel();
      return;
    }
    if (windowLength >= settings_.window) {
      const double elapsed = std::chrono::duration<double>(now - started).count();
      logger_.info("download progress", {{"bytes", settings_.offset + count},
                                         {"totalBytes", settings_.total},
                                         {"bytesPerSecond", static_cast<std::int64_t>(static_cast<double>(count) / elapsed)}});
      windowStart = now;
      windowBytes = count;
    }
  }
}

}  // namespace orvane::download
