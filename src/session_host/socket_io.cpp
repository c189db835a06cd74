#include "session_host/socket_io.h"

#include <algorithm>
#include <cstring>

#include "platform/fd_io.h"

namespace orvane::session_host {

Result<std::string> ConnectionReader::readLine(std::size_t cap, std::chrono::steady_clock::time_point deadline) {
  auto read = platform::readLine(fd_, {.cap = cap, .deadline = deadline, .chunk = cap});
  if (!read) return fail(Error::fromErrno("read control line", read.error().errnum()));
  switch (read->end) {
    case platform::LineRead::End::tooLong:
      return fail("control line too long");
    case platform::LineRead::End::timedOut:
      return fail("control line deadline exceeded");
    case platform::LineRead::End::newline:
    case platform::LineRead::End::endOfStream:
      break;
  }
  buffered_ = std::move(read->rest);
  return std::move(read->line);
}

Result<std::size_t> ConnectionReader::read(char* out, std::size_t max) {
  if (!buffered_.empty()) {
    const std::size_t n = std::min(max, buffered_.size());
    std::memcpy(out, buffered_.data(), n);
    buffered_.erase(0, n);
    return n;
  }
  auto n = platform::readSome(fd_, std::span(out, max));
  if (!n) return fail(Error::fromErrno("read connection", n.error().errnum()));
  return *n;
}

}  // namespace orvane::session_host
