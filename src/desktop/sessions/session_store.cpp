#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

void releaseOnExit(SessionStore& store) {
  BreakableLock lock(store.mu);
  if (lock.broken()) return;
  store.sessionProcesses.clear();
  for (auto& [id, helper] : store.streamHelpers) {
    BreakableLock helperLock(helper->mu);
    // Failures are of no use at exit: the helper may have ended already.
    [[maybe_unused]] auto killed = helper->process.killNow();
    [[maybe_unused]] auto waited = helper->process.wait();
  }
  store.streamHelpers.clear();
  store.streamInputs.clear();
  store.streamLinks.clear();
  store.retiredInputs.clear();
}

}  // namespace orvane::desktop
