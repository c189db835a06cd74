#include "platform/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace orvane::platform {

EventFd::EventFd(bool signalled) : fd_(::eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd() {
  if (fd_ >= 0) ::close(fd_);
}

EventFd::EventFd(EventFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void EventFd::signal() const {
  if (fd_ >= 0) ::eventfd_write(fd_, 1);
}

}  // namespace orvane::platform
