#include "desktop/shell/gtk/glib_main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace orvane::desktop {

struct GlibMainThread::Queue {
  std::mutex mu;
  std::deque<std::move_only_function<void()>> tasks;
  bool scheduled = false;
  bool closed = false;
  std::thread::id owner = std::this_thread::get_id();

  // One idle source at a time drains everything queued, so tasks keep the
  // order they were posted in whatever GLib does with equal priorities.
  static gboolean drain(gpointer data) {
    auto* queue = static_cast<std::shared_ptr<Queue>*>(data);
    std::deque<std::move_only_function<void()>> batch;
    {
      const std::lock_guard lock((*queue)->mu);
      (*queue)->scheduled = false;
      batch.swap((*queue)->tasks);
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }
};

GlibMainThread::GlibMainThread() : queue_(std::make_shared<Queue>()) {}

GlibMainThread::~GlibMainThread() {
  const std::lock_guard lock(queue_->mu);
  queue_->closed = true;
  queue_->tasks.clear();
}

void GlibMainThread::post(std::move_only_function<void()> task) {
  const std::lock_guard lock(queue_->mu);
  if (queue_->closed) return;
  queue_->tasks.push_back(std::move(task));
  if (queue_->scheduled) return;
  queue_->scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &Queue::drain, new std::shared_ptr<Queue>(queue_),
                  [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
}

bool GlibMainThread::isCurrent() const { return std::this_thread::get_id() == queue_->owner; }

}  // namespace orvane::desktop
