#include "agent/taskdaemon/ipc/session_host_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "agent/taskdaemon/ipc/protocol.h"
#include "common/context.h"
#include "common/encoding.h"
#include "common/gofmt.h"
#include "common/json_fields.h"

namespace orvane::taskdaemon {
namespace {

using Clock = std::chrono::steady_clock;

// What the daemon reads of one POLL or SNAPSHOT reply: the host keeps at
// most 128 KiB of output, a repaint is smaller still.
constexpr std::size_t kMaxHostReply = std::size_t{4} << 20;
// The STREAM reply line is a short JSON object.
constexpr std::size_t kMaxStreamLine = 64 * 1024;
constexpr std::size_t kStreamReadBuffer = 4096;

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error dialError(std::string_view endpoint, int err) {
  if (err == ETIMEDOUT) return Error::fromErrno(sprintf("dial tcp %s: i/o timeout", endpoint), ETIMEDOUT);
  return Error::fromErrno(sprintf("dial tcp %s: connect: %s", endpoint, lowerFirst(std::strerror(err))), err);
}

Error readTimeout() { return Error::fromErrno("read tcp: i/o timeout", ETIMEDOUT); }

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

Status setBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(Error::fromErrno("fcntl", errno));
  return {};
}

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
Result<std::string> readLine(int fd, Clock::time_point deadline, std::string& rest) {
  std::string data;
  char buffer[kStreamReadBuffer];
  while (true) {
    if (const auto nl = data.find('\n'); nl != std::string::npos) {
      rest = data.substr(nl + 1);
      data.resize(nl + 1);
      return data;
    }
    if (data.size() > kMaxStreamLine) return fail("session host stream reply is too long");
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, millisLeft(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("poll", errno));
    }
    if (n == 0) return fail(readTimeout());
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(Error::fromErrno(sprintf("read tcp: %s", lowerFirst(std::strerror(errno))), errno));
    }
    if (got == 0) return fail(data.empty() ? errEOF() : errUnexpectedEOF());
    data.append(buffer, static_cast<std::size_t>(got));
  }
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
  const auto deadline = Clock::now() + limit;
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) {
    return fail(sprintf("dial tcp %s: address %s: missing port in address", endpoint, endpoint));
  }
  std::string host(endpoint.substr(0, colon));
  const std::string port(endpoint.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    return fail(sprintf("dial tcp %s: %s", endpoint, rc != 0 ? ::gai_strerror(rc) : "no address"));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> address(found, ::freeaddrinfo);

  UniqueFd fd(::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(dialError(endpoint, errno));
  if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(dialError(endpoint, errno));
    while (true) {
      pollfd p{fd.get(), POLLOUT, 0};
      const int n = ::poll(&p, 1, millisLeft(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(dialError(endpoint, errno));
      if (n == 0) return fail(dialError(endpoint, ETIMEDOUT));
      break;
    }
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    if (err != 0) return fail(dialError(endpoint, err));
  }
  if (auto blocking = setBlocking(fd.get()); !blocking) return fail(blocking.error());
  return fd;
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
  auto line = readLine(fd->get(), deadline, stream.buffered);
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
