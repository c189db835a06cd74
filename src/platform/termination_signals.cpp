#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/gofmt.h"

namespace orvane::platform {
namespace {

int writeEnd = -1;

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe drops the signal: the loop has several unread ones already.
  [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

Result<int> watchTerminationSignals() {
  static std::once_flag once;
  static Result<int> readEnd = fail("termination signals not set up");
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      readEnd = fail(Error::fromErrno(sprintf("pipe: %s", std::strerror(errno)), errno));
      return;
    }
    writeEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
      if (::sigaction(signal, &action, nullptr) != 0) {
        readEnd = fail(Error::fromErrno(sprintf("sigaction: %s", std::strerror(errno)), errno));
        return;
      }
    }
    readEnd = fds[0];
  });
  return readEnd;
}

std::optional<int> takeTerminationSignal(int readFd) {
  unsigned char byte = 0;
  while (true) {
    const auto n = ::read(readFd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

int hangUpSignal() { return SIGHUP; }
int terminateSignal() { return SIGTERM; }
int interruptSignal() { return SIGINT; }

}  // namespace orvane::platform
