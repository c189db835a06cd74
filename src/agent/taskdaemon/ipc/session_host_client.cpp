#include "agent/taskdaemon/ipc/session_host_client.h"

#include <cerrno>

#include "agent/taskdaemon/ipc/protocol.h"
#include "common/context.h"
#include "common/encoding.h"
#include "common/gofmt.h"
#include "common/json_fields.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"

namespace orvane::taskdaemon {
namespace {

using Clock = std::chrono::steady_clock;

// What the daemon reads of one POLL or SNAPSHOT reply: the host keeps at
// most 128 KiB of output, a repaint is smaller still.
constexpr std::size_t kMaxHostReply = std::size_t{4} << 20;
// The STREAM reply line is a short JSON object.
constexpr std::size_t kMaxStreamLine = 64 * 1024;
constexpr std::size_t kStreamReadBuffer = 4096;

Error readTimeout() { return Error::fromErrno("read tcp: i/o timeout", ETIMEDOUT); }

// A deadline passing reads as a time-out that callers can recognise.
Result<json::Value> readReply(int fd, Clock::time_point deadline) {
  auto value = readValue(fd, kMaxHostReply, Context::background(), deadline);
  if (!value && value.error().message() == "i/o timeout") return fail(readTimeout());
  return value;
}

Status sendLine(int fd, std::string_view line, Clock::time_point deadline) {
  auto sent = writeAll(fd, line, Context::background(), deadline);
  if (!sent && sent.error().message() == "i/o timeout") {
    return fail(Error::fromErrno("write tcp: i/o timeout", ETIMEDOUT));
  }
  return sent;
}

// The reply line of STREAM, up to its line feed, read through a 4096-byte
// buffer; what came behind it is left in `rest`.
Result<std::string> readStreamLine(int fd, Clock::time_point deadline, std::string& rest) {
  platform::LineLimits limits;
  limits.cap = kMaxStreamLine + 1;
  limits.deadline = deadline;
  limits.chunk = kStreamReadBuffer;
  auto read = platform::readLine(fd, limits);
  if (!read) {
    const int err = read.error().errnum();
    return fail(Error::fromErrno(sprintf("read tcp: %s", platform::errnoText(err)), err));
  }
  switch (read->end) {
    case platform::LineRead::End::newline:
      rest = std::move(read->rest);
      return std::move(read->line);
    case platform::LineRead::End::tooLong:
      return fail("session host stream reply is too long");
    case platform::LineRead::End::timedOut:
      return fail(readTimeout());
    case platform::LineRead::End::endOfStream:
      break;
  }
  return fail(read->line.empty() ? errEOF() : errUnexpectedEOF());
}

// The host's replies as the daemon reads them.
struct SnapshotReply {
  std::uint64_t cursor = 0;
  std::string bootstrap;  // standard base64
  bool exited = false;
};
constexpr auto kSnapshotReplyRecord = json::record<SnapshotReply>(
    "taskdaemon.sessionHostSnapshot",
    json::field("cursor", &SnapshotReply::cursor),
    json::field("bootstrap", &SnapshotReply::bootstrap),
    json::field("exited", &SnapshotReply::exited));

struct StreamReply {
  bool ok = false;
  bool gap = false;
};
constexpr auto kStreamReplyRecord = json::record<StreamReply>(
    "taskdaemon.sessionHostStreamReply",
    json::field("ok", &StreamReply::ok),
    json::field("gap", &StreamReply::gap));

// Also the value of the daemon's own attach reply.
constexpr auto kPollReplyRecord = json::record<PollReply>(
    "taskdaemon.sessionHostPoll",
    json::field("cursor", &PollReply::cursor),
    json::field("exited", &PollReply::exited),
    json::field("output", &PollReply::output));

}  // namespace

Result<UniqueFd> dialSessionHost(std::string_view endpoint, std::chrono::milliseconds limit) {
  // A host's endpoint is an address, never a name to look up.
  if (const auto parts = platform::splitHostPort(endpoint); parts && !platform::isIpAddress(parts->host)) {
    return fail(sprintf("dial tcp %s: Name or service not known", endpoint));
  }
  return platform::dialTcp(endpoint, Context::background(), Clock::now() + limit);
}

std::string hostLine(std::string_view token, std::string_view command) {
  std::string line = "ORVANE ";
  line += token;
  if (!command.empty()) {
    line += ' ';
    line += command;
  }
  line += '\n';
  return line;
}

Result<SessionSnapshot> sessionHostSnapshotWithTimeout(std::chrono::milliseconds limit, const Session& session) {
  if (limit <= std::chrono::milliseconds::zero()) limit = kHostSnapshotDefault;
  auto fd = dialSessionHost(session.endpoint, limit);
  if (!fd) return fail(fd.error());
  const auto deadline = Clock::now() + limit;
  if (auto sent = sendLine(fd->get(), hostLine(session.token, "SNAPSHOT"), deadline); !sent) {
    return fail(sent.error());
  }
  auto value = readReply(fd->get(), deadline);
  if (!value) return fail(value.error());
  auto reply = json::read(kSnapshotReplyRecord, *value);
  if (!reply) return fail(reply.error());
  SessionSnapshot snapshot;
  snapshot.cursor = reply->cursor;
  snapshot.exited = reply->exited;
  auto decoded = encoding::base64StdDecode(reply->bootstrap);
  if (!decoded) return fail(decoded.error());
  snapshot.bootstrap = std::move(*decoded);
  return snapshot;
}

Result<HostStream> sessionHostStream(std::uint64_t cursor, const Session& session) {
  auto fd = dialSessionHost(session.endpoint, kHostStreamDial);
  if (!fd) return fail(fd.error());
  const auto deadline = Clock::now() + kHostStreamDial;
  if (auto sent = sendLine(fd->get(), hostLine(session.token, sprintf("STREAM %d", cursor)), deadline); !sent) {
    return fail(sent.error());
  }
  HostStream stream;
  auto line = readStreamLine(fd->get(), deadline, stream.buffered);
  if (!line) return fail(line.error());
  auto value = json::parseFirst(*line);
  if (!value) return fail(value.error());
  auto reply = json::read(kStreamReplyRecord, *value);
  if (!reply) return fail(reply.error());
  stream.gap = reply->gap || !reply->ok;
  stream.connection = std::move(*fd);
  return stream;
}

Result<UniqueFd> sessionHostInput(const Session& session) {
  auto fd = dialSessionHost(session.endpoint, kHostStreamDial);
  if (!fd) return fail(fd.error());
  if (auto sent = sendLine(fd->get(), hostLine(session.token, "INPUT"), Clock::now() + kHostStreamDial); !sent) {
    return fail(sent.error());
  }
  return fd;
}

Result<PollReply> sessionHostPoll(std::uint64_t cursor, const Session& session) {
  auto fd = dialSessionHost(session.endpoint, kHostShortDial);
  if (!fd) return fail(fd.error());
  // A failed write shows as the read's failure.
  (void)sendLine(fd->get(), hostLine(session.token, sprintf("POLL %d", cursor)), Clock::now() + kHostPollRead);
  auto value = readReply(fd->get(), Clock::now() + kHostPollRead);
  if (!value) return fail(value.error());
  return json::read(kPollReplyRecord, *value);
}

json::Value toJson(const PollReply& reply) { return json::write(kPollReplyRecord, reply); }

Result<UniqueFd> sendHostLine(const Session& session, std::string_view command) {
  auto fd = dialSessionHost(session.endpoint, kHostShortDial);
  if (!fd) return fail(fd.error());
  if (auto sent = sendLine(fd->get(), hostLine(session.token, command), Clock::now() + kHostShortDial); !sent) {
    return fail(sent.error());
  }
  return fd;
}

}  // namespace orvane::taskdaemon
