#pragma once
// One open WebSocket tunnel as a plain full-duplex byte stream: binary
// messages carry data, {"type":"ping"} heartbeats keep it alive, the worker
// answers "pong" and announces the end of the target's side with
// "read-eof". The stream also measures its download throughput so the
// dialer can rate the edge and block a bad one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>

#include "agent/installproxy/tunnel_connection_interface.h"
#include "agent/installproxy/tunnel_socket.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::installproxy {

struct TunnelStreamHooks {
  // The edge is bad (an abnormal end, or too slow); at most once per stream.
  std::function<void()> onQualityFailure;
  // Bytes received and the span they took.
  std::function<void(std::int64_t bytes, std::chrono::nanoseconds span)> onThroughput;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Pings in a row that a silent worker may leave unanswered while a read
// waits on it; the stream ends at the next heartbeat.
inline constexpr int kUnansweredHeartbeats = 3;

// The error of a read ended because the worker stopped answering.
const Error& errWorkerSilent();

class TunnelStream final : public TunnelConnection {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `parent` is the tunnel request's context; `remote` the target as
  // host:port.
  TunnelStream(std::unique_ptr<TunnelSocket> socket, const Context& parent, std::string remote,
               TunnelStreamHooks hooks = {});
  ~TunnelStream() override;
  TunnelStream(const TunnelStream&) = delete;
  TunnelStream& operator=(const TunnelStream&) = delete;

  // Data bytes into `buffer`: the count, or errEOF() once the worker sent
  // "read-eof", or the connection's error.
  Result<std::size_t> read(std::span<char> buffer) override;
  // The bytes as one binary message.
  Result<std::size_t> write(std::string_view bytes) override;
  // Ends the stream context and drops the connection; the first call only.
  Status close() override;

  std::string localAddress() const { return "orvane-loopback-proxy"; }
  const std::string& remoteAddress() const { return remote_; }
  static constexpr std::string_view kNetwork = "orvane-wss";

  // A zero time point means no deadline.
  void setDeadline(TimePoint deadline);
  void setReadDeadline(TimePoint deadline);
  void setWriteDeadline(TimePoint deadline);

  // Sends {"type":"ping"} every interval until the stream ends; a failed
  // send closes the stream, and so does a worker that stays silent for
  // kUnansweredHeartbeats pings in a row while a read waits on it (the
  // waiting read then fails with errWorkerSilent()). Runs on the caller's
  // thread.
  void heartbeat(std::chrono::nanoseconds interval);
  // The same on a thread of the stream's own, joined when it is destroyed.
  void startHeartbeat(std::chrono::nanoseconds interval);

 private:
  Context deadlineContext(bool forRead) const;
  void reportQualityFailureLocked();
  void accountLocked(std::size_t length);

  const std::unique_ptr<TunnelSocket> socket_;
  const Context ctx_;
  const std::string remote_;
  const TunnelStreamHooks hooks_;

  std::mutex readMu_;
  std::string readBuffer_;
  std::size_t readOffset_ = 0;
  TimePoint lastQualityReport_{};
  TimePoint firstData_{};
  TimePoint lastData_{};
  std::int64_t receivedBytes_ = 0;
  bool qualityFailed_ = false;

  std::mutex writeMu_;

  mutable std::shared_mutex deadlineMu_;
  TimePoint readDeadline_{};
  TimePoint writeDeadline_{};

  // Messages heard from the worker so far, and whether a read waits on it
  // now: the heartbeat's view, without the read lock.
  std::atomic<std::uint64_t> messagesHeard_{0};
  std::atomic<bool> readWaiting_{false};
  std::atomic<bool> silenced_{false};

  std::once_flag closeOnce_;
  std::thread heartbeat_;
};

}  // namespace orvane::installproxy
