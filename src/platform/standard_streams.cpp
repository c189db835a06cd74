#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace orvane::platform {

int writeFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::ptrdiff_t readOnce(int fd, std::span<char> out) {
  while (true) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace orvane::platform
