#pragma once
// Channels: a command's stream of messages to the page (the terminal's
// output, a download's progress). The page names a channel inside the
// command's arguments as {"__orvaneChannel": id}; bodies send on it from any
// thread; the messages reach the page on the main thread in the order they
// were sent. A send fails once the page closed the channel or the page
// itself is gone (reloaded or closed).
//
// Window events travel the same ordered stream to the page's listeners.

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "desktop/commands/main_thread.h"

namespace orvane::desktop {

// Where batches of page messages go, on the main thread. A batch is a JSON
// array of [kind, id, payload] entries, kind 0 for a channel message and 1
// for a window event, in the order sent.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void deliver(std::string batch) = 0;
};

inline constexpr int kChannelMessage = 0;
inline constexpr int kWindowEvent = 1;

class ChannelHub;

// One channel of one page. Copies share the channel.
class Channel {
 public:
  std::uint64_t id() const { return id_; }
  // Queues `message` for the page; fails when the channel or its page is gone.
  Status send(const json::Value& message) const;

 private:
  friend class ChannelHub;
  struct Hub;
  Channel(std::shared_ptr<Hub> hub, std::uint64_t page, std::uint64_t id)
      : hub_(std::move(hub)), page_(page), id_(id) {}
  std::shared_ptr<Hub> hub_;
  std::uint64_t page_;
  std::uint64_t id_;
};

class ChannelHub {
 public:
  ChannelHub(MainThread& mainThread, PageSink& sink);
  // Later sends fail; nothing more is delivered.
  ~ChannelHub();
  ChannelHub(const ChannelHub&) = delete;
  ChannelHub& operator=(const ChannelHub&) = delete;

  // The page now shown; an invocation keeps the page it came from.
  std::uint64_t page() const;
  // Main thread: the page was replaced or closed. Its channels are gone and
  // what was queued for it is dropped.
  void pageGone();

  // The channel `id` of `page` (no check: a channel of a page that is gone
  // fails on its first send).
  Channel channel(std::uint64_t page, std::uint64_t id);
  // The page closed the channel.
  void close(std::uint64_t page, std::uint64_t id);

  // Main thread: a window event for the page's listener `listener`.
  void sendEvent(std::uint64_t listener, const json::Value& payload);

 private:
  std::shared_ptr<Channel::Hub> hub_;
};

}  // namespace orvane::desktop
