#pragma once
// The output side of a runtime: the writer that copies the process's output
// into its log and offers every URL that the pattern finds in a complete
// line to a small queue, which the readiness wait reads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace re2 {
class RE2;
}

namespace orvane::taskdaemon {

inline constexpr std::size_t kRuntimeUrlQueueCapacity = 8;
inline constexpr std::size_t kRuntimePendingOutputLimit = 65536;

// A bounded queue of candidate URLs. Offers never wait: a full queue drops
// the candidate.
class RuntimeUrlQueue {
 public:
  explicit RuntimeUrlQueue(std::size_t capacity = kRuntimeUrlQueueCapacity) : capacity_(capacity) {}

  // False when the candidate was dropped (queue full or closed).
  bool offer(std::string url);
  void close();

  enum class Wait { item, timeout, closed };
  // The next candidate into `out`; `timeout` once `until` passes first;
  // `closed` once the queue is closed and empty.
  Wait pop(std::string& out, std::chrono::steady_clock::time_point until);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

// Where output goes: the count of bytes written, or an error.
using OutputSink = std::function<Result<std::size_t>(std::string_view bytes)>;

class RuntimeUrlCapture {
 public:
  RuntimeUrlCapture(OutputSink log, std::shared_ptr<const re2::RE2> pattern, std::shared_ptr<RuntimeUrlQueue> queue)
      : log_(std::move(log)), pattern_(std::move(pattern)), queue_(std::move(queue)) {}

  // Writes to the log first; what the log took is matched line by line,
  // keeping at most the last 64 KiB of an unfinished line.
  Result<std::size_t> write(std::string_view bytes);

 private:
  std::mutex mu_;
  const OutputSink log_;
  const std::shared_ptr<const re2::RE2> pattern_;
  const std::shared_ptr<RuntimeUrlQueue> queue_;
  std::string pending_;
};

}  // namespace orvane::taskdaemon
