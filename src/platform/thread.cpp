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

namespace {

void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work, int& error) {
  pthread_attr_t attr;
  error = ::pthread_attr_init(&attr);
  if (error != 0) return false;
  error = ::pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread{};
  if (error == 0) error = ::pthread_create(&thread, &attr, runWork, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attr);
  if (error != 0) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

}  // namespace orvane::platform
