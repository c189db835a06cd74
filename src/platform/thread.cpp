#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>

namespace orvane::platform {

void setThreadName(std::string_view name) {
  const std::string cut(name.substr(0, kThreadNameLimit));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

void blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace orvane::platform
