#pragma once
// The daemon's side of the session host's control protocol: every exchange
// is a fresh loopback TCP connection to the session's endpoint whose first
// line carries "ORVANE", the session's token and a command.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/taskdaemon/ipc/session_record.h"
#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {

inline constexpr auto kHostShortDial = std::chrono::milliseconds(500);
inline constexpr auto kHostPollRead = std::chrono::milliseconds(700);
inline constexpr auto kHostStreamDial = std::chrono::seconds(2);
inline constexpr auto kHostSnapshotDefault = std::chrono::seconds(2);

// Connects to "host:port" (a numeric address) within `limit`. A time-out
// fails with an error carrying ETIMEDOUT ("dial tcp <addr>: i/o timeout"),
// so that callers can tell it from a host that is gone.
Result<UniqueFd> dialSessionHost(std::string_view endpoint, std::chrono::milliseconds limit);

// "ORVANE <token> <command>" and a line feed ("ORVANE <token>" alone for
// an empty command).
std::string hostLine(std::string_view token, std::string_view command);

struct SessionSnapshot {
  std::string bootstrap;  // decoded
  std::uint64_t cursor = 0;
  bool exited = false;
};
// One SNAPSHOT exchange; the limit covers the dial and, from the send on,
// the reply (zero or less: 2 s each). An error reply reads as cursor 0, an
// empty bootstrap and not exited.
Result<SessionSnapshot> sessionHostSnapshotWithTimeout(std::chrono::milliseconds limit, const Session& session);

struct HostStream {
  UniqueFd connection;
  // Bytes that arrived behind the reply line; they come before the rest.
  std::string buffered;
  bool gap = false;
};
// One STREAM request from `cursor`: dial and the reply line within 2 s
// each; on success the connection is left open without a deadline.
Result<HostStream> sessionHostStream(std::uint64_t cursor, const Session& session);

// A connection on which the INPUT line has been sent (dial within 2 s).
Result<UniqueFd> sessionHostInput(const Session& session);

struct PollReply {
  std::string output;  // standard base64, as the host sent it
  std::uint64_t cursor = 0;
  bool exited = false;
};
// One POLL exchange: dial within 500 ms, the reply within 700 ms of the send.
Result<PollReply> sessionHostPoll(std::uint64_t cursor, const Session& session);
// {"cursor","exited","output"}, as the host writes it.
json::Value toJson(const PollReply& reply);

// Dials within 500 ms and sends one line that gets no reply (the plain
// attach, RESIZE, STOP); the open connection for what follows it.
Result<UniqueFd> sendHostLine(const Session& session, std::string_view command);

}  // namespace orvane::taskdaemon
