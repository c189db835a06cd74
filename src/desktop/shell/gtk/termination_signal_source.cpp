#include "desktop/shell/gtk/termination_signal_source.h"

#include <glib-unix.h>

#include "platform/termination_signals.h"

namespace orvane::desktop {
namespace {

class TerminationSignalSource final : public SessionEndSource {
 public:
  explicit TerminationSignalSource(std::function<void()> interrupt) : interrupt_(std::move(interrupt)) {}
  ~TerminationSignalSource() override { stop(); }

  Status start(std::function<void(SessionEndEvent)> deliver) override {
    auto fd = platform::watchTerminationSignals();
    if (!fd) return fail(fd.error());
    deliver_ = std::move(deliver);
    fd_ = *fd;
    watch_ = g_unix_fd_add(fd_, G_IO_IN, &TerminationSignalSource::onReadable, this);
    return {};
  }

  void stop() override {
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
  }

 private:
  static gboolean onReadable(gint, GIOCondition, gpointer self) {
    auto* source = static_cast<TerminationSignalSource*>(self);
    // A handler may end the window, and with it this source.
    while (source->watch_ != 0) {
      const auto signal = platform::takeTerminationSignal(source->fd_);
      if (!signal) break;
      if (*signal == platform::interruptSignal()) {
        source->interrupt_();
      } else {
        source->deliver_(SessionEndEvent::Terminate);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  std::function<void()> interrupt_;
  std::function<void(SessionEndEvent)> deliver_;
  int fd_ = -1;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<SessionEndSource> makeTerminationSignalSource(std::function<void()> interrupt) {
  return std::make_unique<TerminationSignalSource>(std::move(interrupt));
}

}  // namespace orvane::desktop
