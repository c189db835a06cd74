#include "platform/threads_with_stack.h"

#include <pthread.h>

#include <cstring>

#include "common/gofmt.h"

namespace orvane::platform {
namespace {

void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

Status runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0)
    return fail(Error::fromErrno(sprintf("pthread_attr_init: %s", std::strerror(err)), err));
  int err = pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, runWork, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(Error::fromErrno(sprintf("pthread_create: %s", std::strerror(err)), err));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace orvane::platform
