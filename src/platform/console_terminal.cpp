#include "platform/console_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/gofmt.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

constexpr std::array kStandardFds = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

Error systemError(std::string_view op, int err) {
  return Error::fromErrno(sprintf("%s: %s", op, std::strerror(err)), err);
}

// Points the standard streams at `saved` (an invalid entry: that stream was
// closed before and is closed again). Buffered output goes where it was meant.
void putBackStandardFds(const std::array<UniqueFd, 3>& saved) {
  std::fflush(stdout);
  std::fflush(stderr);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      while (::dup2(saved[i].get(), kStandardFds[i]) < 0 && errno == EINTR) {
      }
    } else {
      ::close(kStandardFds[i]);
    }
  }
}

}  // namespace

TerminalRestore& TerminalRestore::operator=(TerminalRestore&& other) noexcept {
  if (this != &other) {
    restore();
    undo_ = std::exchange(other.undo_, nullptr);
  }
  return *this;
}

void TerminalRestore::restore() {
  if (auto undo = std::exchange(undo_, nullptr)) undo();
}

Result<TerminalRestore> bindTerminalConsoleIO() {
  auto tty = std::make_shared<UniqueFd>(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!*tty) return TerminalRestore();
  termios mode{};
  if (::tcgetattr(tty->get(), &mode) != 0) return TerminalRestore();

  auto saved = std::make_shared<std::array<UniqueFd, 3>>();
  for (std::size_t i = 0; i < kStandardFds.size(); ++i) {
    const int copy = ::fcntl(kStandardFds[i], F_DUPFD_CLOEXEC, 3);
    if (copy < 0 && errno != EBADF) return fail(systemError("save standard streams", errno));
    (*saved)[i].reset(copy);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  for (const int fd : kStandardFds) {
    int result = 0;
    while ((result = ::dup2(tty->get(), fd)) < 0 && errno == EINTR) {
    }
    if (result < 0) {
      const int err = errno;
      putBackStandardFds(*saved);
      return fail(systemError("bind /dev/tty", err));
    }
  }
  return TerminalRestore([saved, tty] { putBackStandardFds(*saved); });
}

TerminalRestore enterTerminalRaw() {
  // A descriptor of our own, so that the restore reaches this terminal even
  // after the standard streams have been swapped.
  auto input = std::make_shared<UniqueFd>(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!*input) return {};
  termios saved{};
  if (::tcgetattr(input->get(), &saved) != 0) return {};
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(input->get(), TCSANOW, &raw) != 0) return {};
  return TerminalRestore([input, saved] { ::tcsetattr(input->get(), TCSANOW, &saved); });
}

std::optional<TerminalSize> currentTerminalSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  if (static_cast<std::int16_t>(size.ws_col) <= 0 || static_cast<std::int16_t>(size.ws_row) <= 0) return std::nullopt;
  return TerminalSize{size.ws_col, size.ws_row};
}

TerminalSizeWatcher::TerminalSizeWatcher(Callback onResize, Measure measure, std::chrono::milliseconds period) {
  std::optional<TerminalSize> last = measure();
  if (last) onResize(last->cols, last->rows);
  thread_ = startThread("orvane-winsize", [this, onResize = std::move(onResize), measure = std::move(measure), period,
                                            last]() mutable {
    while (!stopped_.waitFor(period)) {
      const std::optional<TerminalSize> now = measure();
      if (!now || now == last) continue;
      last = now;
      onResize(now->cols, now->rows);
    }
  });
}

void TerminalSizeWatcher::stop() {
  stopped_.cancel();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<TerminalSizeWatcher> watchTerminalSize(TerminalSizeWatcher::Callback onResize,
                                                       TerminalSizeWatcher::Measure measure,
                                                       std::chrono::milliseconds period) {
  return std::make_unique<TerminalSizeWatcher>(std::move(onResize), std::move(measure), period);
}

}  // namespace orvane::platform
