#pragma once
// The process's standard streams as descriptors, and the plain whole write
// that logs use. Part of the base layer (the process log writes through it).

#include <string_view>

namespace orvane::platform {

inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Writes all of `data` to a blocking descriptor, retrying short and
// interrupted writes. 0, or the errno of the write that failed.
int writeFully(int fd, std::string_view data);

}  // namespace orvane::platform
