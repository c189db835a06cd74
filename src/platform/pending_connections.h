#pragma once
// Connections that have not yet sent what they owe (a request line, a whole
// request), oldest first. Admitting one past the cap shuts the oldest down:
// its reader wakes at once and the connection ends, so idle or slow peers
// never keep a well-formed request waiting for a free place.
//
//   PendingConnections pending(64);
//   const auto id = pending.admit(fd);    // may shut the oldest down
//   ... read the request ...
//   const bool evicted = !pending.leave(id);  // before fd is closed

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace orvane::platform {

class PendingConnections {
 public:
  explicit PendingConnections(std::size_t cap) : cap_(cap) {}
  PendingConnections(const PendingConnections&) = delete;
  PendingConnections& operator=(const PendingConnections&) = delete;

  // Registers a connection; at the cap the oldest ones are shut down first.
  std::uint64_t admit(int fd);
  // Must run before the connection's descriptor is closed. False when the
  // connection had been shut down to make room.
  bool leave(std::uint64_t id);

 private:
  const std::size_t cap_;
  std::mutex mu_;
  std::deque<std::pair<std::uint64_t, int>> open_;
  std::uint64_t next_ = 0;
};

// Leaves the pending set when dropped, in every case before the
// connection's descriptor is closed.
class PendingTicket {
 public:
  PendingTicket(PendingConnections& pending, std::uint64_t id) : pending_(pending), id_(id) {}
  PendingTicket(const PendingTicket&) = delete;
  PendingTicket& operator=(const PendingTicket&) = delete;
  ~PendingTicket() { leave(); }
  // Leaves now; false when the connection was shut down to make room.
  bool leave() {
    if (left_) return !evicted_;
    left_ = true;
    evicted_ = !pending_.leave(id_);
    return !evicted_;
  }

 private:
  PendingConnections& pending_;
  std::uint64_t id_;
  bool left_ = false;
  bool evicted_ = false;
};

}  // namespace orvane::platform
