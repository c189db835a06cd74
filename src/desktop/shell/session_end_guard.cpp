#include "desktop/shell/session_end_guard.h"

#include "desktop/lifecycle/exit_flags.h"

namespace orvane::desktop {

SessionEndGuard::SessionEndGuard(std::vector<std::unique_ptr<SessionEndSource>> sources, std::function<void()> leave)
    : sources_(std::move(sources)), leave_(std::move(leave)) {}

Status SessionEndGuard::install() {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (auto started = sources_[i]->start([this](SessionEndEvent event) { handle(event); }); !started) {
      for (std::size_t j = 0; j < i; ++j) sources_[j]->stop();
      return started;
    }
  }
  return {};
}

void SessionEndGuard::remove() {
  for (auto& source : sources_) source->stop();
}

void SessionEndGuard::handle(SessionEndEvent event) {
  switch (event) {
    case SessionEndEvent::QueryEnd:
      setSessionEnding(true);
      break;
    case SessionEndEvent::EndCancelled:
      setSessionEnding(false);
      break;
    case SessionEndEvent::Terminate:
      setSessionEnding(true);
      if (leave_) leave_();
      break;
  }
}

}  // namespace orvane::desktop
