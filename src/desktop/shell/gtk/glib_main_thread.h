#pragma once
// The main thread of the GLib main loop (the default main context): tasks
// posted from any thread run on it in the order posted, a batch per wake-up.

#include <memory>

#include "desktop/commands/main_thread.h"

namespace orvane::desktop {

class GlibMainThread final : public MainThread {
 public:
  // Must be created on the thread that runs the default main context.
  GlibMainThread();
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  void post(std::move_only_function<void()> task) override;
  bool isCurrent() const override;

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace orvane::desktop
