#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

void releaseOnExit(SessionStore& store) {
  const std::lock_guard lock(store.mu);
  store.sessionProcesses.clear();
  for (auto& [id, helper] : store.streamHelpers) {
    const std::lock_guard helperLock(helper->mu);
    // Failures are of no use at exit: the helper may have ended already.
    [[maybe_unused]] auto killed = helper->process.killNow();
    [[maybe_unused]] auto waited = helper->process.wait();
  }
  store.streamHelpers.clear();
  store.streamInputs.clear();
  store.streamLinks.clear();
}

}  // namespace orvane::desktop
