// The daemon a real window starts outlives the window, as it does for the
// user; the window suites end their own folder's daemon when they finish.
#pragma once

#include <chrono>

#include "desktop/daemonclient/daemon_stop.h"
#include "support/temp_dir.h"

namespace orvane::desktop {

inline void stopDaemonsOf(const testing::TempDir& dir) {
  using namespace std::chrono_literals;
  const auto stateDir = dir / "localappdata" / "Orvane" / "task-daemon";
  for (int i = 0; i < 5 && findDaemonProcess(stateDir); ++i) stopRecordedDaemon(stateDir, 3s);
}

// Ends the folder's daemon when the test leaves its scope, however it leaves.
class DaemonsStoppedAtEnd {
 public:
  explicit DaemonsStoppedAtEnd(const testing::TempDir& dir) : dir_(dir) {}
  ~DaemonsStoppedAtEnd() { stopDaemonsOf(dir_); }
  DaemonsStoppedAtEnd(const DaemonsStoppedAtEnd&) = delete;
  DaemonsStoppedAtEnd& operator=(const DaemonsStoppedAtEnd&) = delete;

 private:
  const testing::TempDir& dir_;
};

}  // namespace orvane::desktop
