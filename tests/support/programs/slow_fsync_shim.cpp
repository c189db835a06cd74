// Loaded with LD_PRELOAD into a program under test: every fsync and
// fdatasync takes ORVANE_SLOW_FSYNC_MS milliseconds longer, as on a busy or
// network disk.

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void slowDown() {
  static const long delay = [] {
    const char* text = std::getenv("ORVANE_SLOW_FSYNC_MS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  slowDown();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  slowDown();
  return real(fd);
}
