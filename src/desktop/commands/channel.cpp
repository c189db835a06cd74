#include "desktop/commands/channel.h"

#include <mutex>
#include <unordered_set>

#include "common/gofmt.h"

namespace orvane::desktop {

struct Channel::Hub : std::enable_shared_from_this<Channel::Hub> {
  Hub(MainThread& mainThread, PageSink& sink) : mainThread(mainThread), sink(sink) {}

  Status queue(std::uint64_t toPage, int kind, std::uint64_t id, const json::Value& payload) {
    std::string entry = "[" + std::to_string(kind) + "," + std::to_string(id) + "," +
                        payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "]";
    const std::lock_guard lock(mu);
    if (detached || toPage != page) return fail(sprintf("the page of channel %d is gone", id));
    if (kind == kChannelMessage && closed.contains(id)) return fail(sprintf("channel %d is closed", id));
    if (!pending.empty()) pending += ',';
    pending += entry;
    if (!flushScheduled) {
      flushScheduled = true;
      mainThread.post([self = shared_from_this()] { self->flush(); });
    }
    return {};
  }

  void flush() {
    std::string batch;
    {
      const std::lock_guard lock(mu);
      flushScheduled = false;
      if (detached || pending.empty()) return;
      batch.reserve(pending.size() + 2);
      batch += '[';
      batch += pending;
      batch += ']';
      pending.clear();
    }
    sink.deliver(std::move(batch));
  }

  MainThread& mainThread;
  PageSink& sink;
  std::mutex mu;
  std::uint64_t page = 1;
  bool detached = false;
  // Channels the current page closed.
  std::unordered_set<std::uint64_t> closed;
  // Entries queued for the current page, comma-separated.
  std::string pending;
  bool flushScheduled = false;
};

Status Channel::send(const json::Value& message) const {
  return hub_->queue(page_, kChannelMessage, id_, message);
}

ChannelHub::ChannelHub(MainThread& mainThread, PageSink& sink)
    : hub_(std::make_shared<Channel::Hub>(mainThread, sink)) {}

ChannelHub::~ChannelHub() {
  const std::lock_guard lock(hub_->mu);
  hub_->detached = true;
  hub_->pending.clear();
}

std::uint64_t ChannelHub::page() const {
  const std::lock_guard lock(hub_->mu);
  return hub_->page;
}

void ChannelHub::pageGone() {
  const std::lock_guard lock(hub_->mu);
  ++hub_->page;
  hub_->closed.clear();
  hub_->pending.clear();
}

Channel ChannelHub::channel(std::uint64_t page, std::uint64_t id) { return Channel(hub_, page, id); }

void ChannelHub::close(std::uint64_t page, std::uint64_t id) {
  const std::lock_guard lock(hub_->mu);
  if (page == hub_->page) hub_->closed.insert(id);
}

void ChannelHub::sendEvent(std::uint64_t listener, const json::Value& payload) {
  [[maybe_unused]] auto queued = hub_->queue(page(), kWindowEvent, listener, payload);
}

}  // namespace orvane::desktop
