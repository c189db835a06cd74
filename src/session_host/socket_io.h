#pragma once
// Whole writes and bounded reads on the host's sockets and descriptors.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::session_host {

// Writes every byte of `data` (a socket: never raises SIGPIPE). False on any
// failure, including a send time limit that ran out.
bool sendAll(int fd, std::string_view data);
// The same for several pieces, in order, without joining them first.
bool sendAll(int fd, std::span<const std::string_view> pieces);
// write(2) until done, for files and terminals.
bool writeAll(int fd, std::string_view data);
// Limits every later send on the socket to `limit`.
Status setSendTimeout(int fd, std::chrono::milliseconds limit);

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
