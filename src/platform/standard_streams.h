#pragma once
// The process's standard streams as descriptors, and plain blocking reads
// and whole writes. Part of the base layer (the process log and the JSON
// reader use them).

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::platform {

inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Writes all of `data` to a blocking descriptor, retrying short and
// interrupted writes. 0, or the errno of the write that failed.
int writeFully(int fd, std::string_view data);

// One read(2) into `out`, retrying interrupted reads: the count read (0 at
// the end of input), or -errno.
std::ptrdiff_t readOnce(int fd, std::span<char> out);

}  // namespace orvane::platform
