#pragma once
// A main thread for tests without a loop: posted work runs at once on the
// worker that posts it, so answers are handed over where they were produced.

#include <functional>

#include "desktop/commands/main_thread.h"

namespace orvane::testing {

class ImmediateMainThread final : public desktop::MainThread {
 public:
  void post(std::move_only_function<void()> task) override { task(); }
  bool isCurrent() const override { return false; }
};

}  // namespace orvane::testing
