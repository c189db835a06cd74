#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace orvane::platform {
namespace {

std::atomic<int> firstSignal{0};

struct Listeners {
  std::mutex mu;
  bool started = false;
  // Contexts handed out; few, since callers ask once near the start of main.
  std::vector<Context> contexts;
};

Listeners& listeners() {
  static Listeners* const instance = new Listeners();  // used by a detached thread
  return *instance;
}

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void waitForSignals() {
  const sigset_t set = terminationSignals();
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    // Only the first signal counts; later ones are consumed so that they do
    // not end the process while it shuts down.
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, signal)) continue;
    std::vector<Context> toCancel;
    {
      std::lock_guard lock(listeners().mu);
      toCancel.swap(listeners().contexts);
    }
    for (const Context& ctx : toCancel) ctx.cancel();
  }
}

}  // namespace

Context cancelOnSignals(const Context& parent) {
  const Context ctx = Context::withCancel(parent);
  Listeners& state = listeners();
  {
    std::lock_guard lock(state.mu);
    if (!state.started) {
      const sigset_t set = terminationSignals();
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      startThread("orvane-signals", waitForSignals).detach();
      state.started = true;
    }
    if (firstSignal.load() == 0) {
      state.contexts.push_back(ctx);
      return ctx;
    }
  }
  ctx.cancel();
  return ctx;
}

int lastSignal() { return firstSignal.load(); }

}  // namespace orvane::platform
