#pragma once
// A control connection read through a buffer: first a line, bounded in size
// and time, then whatever follows it.

#include <chrono>
#include <cstddef>
#include <string>

#include "common/error.h"

namespace orvane::session_host {

// A connection read through a buffer: first a line, then whatever follows it
// (bytes that came with the line are handed out first).
class ConnectionReader {
 public:
  explicit ConnectionReader(int fd) : fd_(fd) {}

  // The first line with its LF, or everything up to the end of the stream
  // when no LF comes. Fails when `cap` bytes hold no LF, when `deadline`
  // passes first, or on a read error.
  Result<std::string> readLine(std::size_t cap, std::chrono::steady_clock::time_point deadline);
  // Up to `max` bytes into `out`; 0 at the end of the stream.
  Result<std::size_t> read(char* out, std::size_t max);

 private:
  int fd_;
  std::string buffered_;
};

}  // namespace orvane::session_host
