#include "agent/taskdaemon/ipc/protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "platform/unique_fd.h"
#include "platform/local_socket.h"

namespace orvane::taskdaemon {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

const Error& errTimeout() {
  static const Error e("i/o timeout");
  return e;
}

Error systemError(std::string_view op, int err) {
  return Error::fromErrno(sprintf("%s: %s", op, std::strerror(err)), err);
}

// ---- records ----

using json::field;
using json::omitEmpty;
using json::undecoded;
// A member of any kind, a present null kept.
constexpr json::Options kAnyValue{.write = json::Write::omitEmpty, .null = json::Null::kept};

constexpr auto kRequestRecord = json::record<Request>(
    "taskdaemon.Request",
    field("version", &Request::version),
    field("action", &Request::action),
    field("taskId", &Request::taskId, omitEmpty),
    field("job", &Request::job, undecoded("agentjob.Request"), omitEmpty),
    field("key", &Request::key, omitEmpty),
    field("value", &Request::value, kAnyValue),
    field("session", &Request::session, undecoded("taskdaemon.SessionSpec"), omitEmpty),
    field("sessionId", &Request::sessionId, omitEmpty),
    field("nativeSessionId", &Request::nativeSessionId, omitEmpty),
    field("sessionCursor", &Request::sessionCursor, omitEmpty),
    field("sessionCursorKey", &Request::sessionCursorKey, omitEmpty),
    field("sessionPageSize", &Request::sessionPageSize, omitEmpty),
    field("sessionQuery", &Request::sessionQuery, omitEmpty),
    field("recoveryAgentId", &Request::recoveryAgentId, omitEmpty),
    field("recoveryDirectory", &Request::recoveryDirectory, omitEmpty),
    field("sessionName", &Request::sessionName, omitEmpty),
    field("attachmentId", &Request::attachmentId, omitEmpty),
    field("attachmentKind", &Request::attachmentKind, omitEmpty),
    field("cursor", &Request::cursor, omitEmpty),
    field("data", &Request::data, omitEmpty),
    field("cols", &Request::cols, omitEmpty),
    field("rows", &Request::rows, omitEmpty),
    field("agentId", &Request::agentId, omitEmpty),
    field("proxy", &Request::proxy, kAnyValue),
    field("runtime", &Request::runtime, undecoded("taskdaemon.RuntimeSpec"), omitEmpty));

constexpr auto kResponseRecord = json::record<Response>(
    "taskdaemon.Response",
    field("ok", &Response::ok),
    field("version", &Response::version, omitEmpty),
    field("startedAt", &Response::startedAt, omitEmpty),
    field("executable", &Response::executable, omitEmpty),
    field("workerPath", &Response::workerPath, omitEmpty),
    field("error", &Response::error, omitEmpty),
    field("task", &Response::task, undecoded("taskdaemon.Task"), omitEmpty),
    field("tasks", &Response::tasks, undecoded("taskdaemon.Task"), omitEmpty),
    field("value", &Response::value, kAnyValue),
    field("session", &Response::session, undecoded("taskdaemon.Session"), omitEmpty),
    field("sessions", &Response::sessions, undecoded("taskdaemon.Session"), omitEmpty),
    field("nextCursor", &Response::nextCursor, omitEmpty),
    field("nextCursorKey", &Response::nextCursorKey, omitEmpty),
    field("hasMore", &Response::hasMore, omitEmpty),
    field("recovery", &Response::recovery, undecoded("taskdaemon.RecoveryCandidate"), omitEmpty),
    field("attach", &Response::attach, undecoded("taskdaemon.AttachInfo"), omitEmpty),
    field("runtime", &Response::runtime, undecoded("taskdaemon.Runtime"), omitEmpty),
    field("runtimes", &Response::runtimes, undecoded("taskdaemon.Runtime"), omitEmpty),
    field("log", &Response::log, omitEmpty));

int pollTimeoutMs(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

// Waits until `fd` is ready for `events`. Fails with the deadline's or the
// context's error.
Status waitReady(int fd, short events, const Context& ctx, const Deadline& deadline) {
  while (true) {
    if (deadline && Clock::now() >= *deadline) return fail(errTimeout());
    if (const auto err = ctx.err()) return fail(deadline && err->is(errDeadlineExceeded()) ? errTimeout() : *err);
    pollfd fds[] = {{fd, events, 0}, {ctx.wakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, pollTimeoutMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("poll", errno));
    }
    if (fds[0].revents != 0) return {};
  }
}

Status sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(systemError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads up to and including the first newline, through a 4096-byte buffer;
// bytes read past it are left in `rest`.
Result<std::string> readFirstLine(int fd, const Context& ctx, const Deadline& deadline, std::string& rest) {
  std::string line;
  char buffer[4096];
  while (true) {
    if (const auto nl = line.find('\n'); nl != std::string::npos) {
      rest = line.substr(nl + 1);
      line.resize(nl + 1);
      return line;
    }
    if (line.size() > kMaxReplyBytes) return fail(errUnexpectedEOF());
    if (auto ready = waitReady(fd, POLLIN, ctx, deadline); !ready) return fail(ready.error());
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(systemError("read", errno));
    }
    if (n == 0) return fail(line.empty() ? errEOF() : errUnexpectedEOF());
    line.append(buffer, static_cast<std::size_t>(n));
  }
}

// The opening of both streaming clients: connect, send, read the first
// reply line. An ok false reply becomes an error with its text.
Result<UniqueFd> openStream(const Context& ctx, std::string_view endpoint, Request& request, const Deadline& deadline,
                            std::string& rest) {
  request.version = kProtocolVersion;
  auto fd = platform::connectLocal(endpoint, ctx);
  if (!fd) return fail(fd.error());
  if (auto sent = writeAll(fd->get(), encodeLine(request), ctx, deadline); !sent) return fail(sent.error());
  auto line = readFirstLine(fd->get(), ctx, deadline, rest);
  if (!line) return fail(line.error());
  auto value = json::parseFirst(*line);
  if (!value) return fail(value.error());
  auto response = decodeResponse(*value);
  if (!response) return fail(response.error());
  if (!response->ok) return fail(Error(response->error));
  return std::move(*fd);
}

bool isClosedConnection(int err) { return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == EBADF; }

// Copies `from` to `to` until end of input; the end and the error of a
// connection that was shut down count as no error.
Status copyStream(int from, int to) {
  char buffer[32 * 1024];
  while (true) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (isClosedConnection(errno)) return {};
      return fail(systemError("read", errno));
    }
    if (n == 0) return {};
    if (auto sent = sendAll(to, std::string_view(buffer, static_cast<std::size_t>(n))); !sent) {
      if (isClosedConnection(sent.error().errnum())) return {};
      return sent;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- records

json::Value toJson(const Request& request) { return json::write(kRequestRecord, request); }
json::Value toJson(const Response& response) { return json::write(kResponseRecord, response); }

Result<Request> decodeRequest(const json::Value& value) { return json::read(kRequestRecord, value); }
Result<Response> decodeResponse(const json::Value& value) { return json::read(kResponseRecord, value); }

std::string encodeLine(const Request& request) { return json::marshal(toJson(request)) + "\n"; }
std::string encodeLine(const Response& response) { return json::marshal(toJson(response)) + "\n"; }

// ---------------------------------------------------------------- framing

Result<json::Value> readValue(int fd, std::size_t limit, const Context& ctx, Deadline deadline) {
  json::FirstValueScanner scanner;
  std::string buffered;
  std::string chunk(64 * 1024, '\0');
  const auto parsed = [&](std::size_t length) { return json::parseFirst(std::string_view(buffered).substr(0, length)); };
  while (true) {
    if (buffered.size() >= limit) {
      auto end = scanner.finish();
      if (!end) return fail(end.error());
      return parsed(*end);
    }
    if (auto ready = waitReady(fd, POLLIN, ctx, deadline); !ready) return fail(ready.error());
    const std::size_t room = std::min(chunk.size(), limit - buffered.size());
    const ssize_t n = ::read(fd, chunk.data(), room);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ECONNRESET) {
        auto end = scanner.finish();
        if (!end) return fail(end.error());
        return parsed(*end);
      }
      return fail(systemError("read", errno));
    }
    if (n == 0) {
      auto end = scanner.finish();
      if (!end) return fail(end.error());
      return parsed(*end);
    }
    const std::string_view fresh(chunk.data(), static_cast<std::size_t>(n));
    buffered.append(fresh);
    auto end = scanner.feed(fresh);
    if (!end) return fail(end.error());
    if (*end) return parsed(**end);
  }
}

Status writeAll(int fd, std::string_view data, const Context& ctx, Deadline deadline) {
  while (!data.empty()) {
    if (auto ready = waitReady(fd, POLLOUT, ctx, deadline); !ready) return ready;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(systemError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---------------------------------------------------------------- clients

CallResult call(const Context& ctx, std::string_view endpoint, Request request) {
  request.version = kProtocolVersion;
  auto fd = platform::connectLocal(endpoint, ctx);
  if (!fd) return {{}, fd.error()};
  const Deadline deadline = ctx.deadline();
  if (auto sent = writeAll(fd->get(), encodeLine(request), ctx, deadline); !sent) return {{}, sent.error()};
  auto value = readValue(fd->get(), kMaxReplyBytes, ctx, deadline);
  if (!value) return {{}, value.error()};
  auto response = decodeResponse(*value);
  if (!response) return {{}, response.error()};
  if (!response->ok) {
    Error error(response->error);
    return {std::move(*response), std::move(error)};
  }
  return {std::move(*response), std::nullopt};
}

Status stream(const Context& ctx, std::string_view endpoint, int outFd, Request request) {
  std::string rest;
  auto fd = openStream(ctx, endpoint, request, std::nullopt, rest);
  if (!fd) return fail(fd.error());
  Status copied = sendAll(outFd, rest);
  char buffer[32 * 1024];
  while (copied) {
    if (auto ready = waitReady(fd->get(), POLLIN, ctx, std::nullopt); !ready) {
      copied = ready;
      break;
    }
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      copied = fail(systemError("read", errno));
      break;
    }
    if (n == 0) break;
    copied = sendAll(outFd, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  if (const auto err = ctx.err()) return fail(*err);
  return copied;
}

namespace {

// The meeting point of a bridge and its two copies. Shared, so that a copy
// still blocked on its input after the bridge returned touches nothing freed.
struct BridgeState {
  UniqueFd connection;
  std::mutex mu;
  std::condition_variable changed;
  struct End {
    bool input;
    Status status;
  };
  std::deque<End> ends;  // at most two: nobody ever waits to report
  bool canceled = false;

  void report(End end) {
    {
      const std::lock_guard lock(mu);
      ends.push_back(std::move(end));
    }
    changed.notify_all();
  }
};

}  // namespace

BridgeResult bridge(const Context& ctx, std::string_view endpoint, int inFd, int outFd, Request request) {
  std::string rest;
  auto fd = openStream(ctx, endpoint, request, ctx.deadline(), rest);
  if (!fd) return {false, fail(fd.error())};
  auto state = std::make_shared<BridgeState>();
  state->connection = std::move(*fd);
  const int conn = state->connection.get();

  try {
    std::thread([state, outFd, rest = std::move(rest)] {
      Status status = sendAll(outFd, rest);
      if (status) status = copyStream(state->connection.get(), outFd);
      state->report({false, std::move(status)});
    }).detach();
    std::thread([state, inFd] {
      state->report({true, copyStream(inFd, state->connection.get())});
    }).detach();
  } catch (const std::system_error& e) {
    ::shutdown(conn, SHUT_RDWR);
    return {false, fail(Error(e.what()))};
  }

  auto onCancel = ctx.onDone([state] {
    {
      const std::lock_guard lock(state->mu);
      state->canceled = true;
    }
    state->changed.notify_all();
  });
  std::unique_lock lock(state->mu);
  state->changed.wait(lock, [&] { return state->canceled || !state->ends.empty(); });
  // Ending the connection wakes the copies; the descriptor itself is closed
  // by the last of them, never under a thread that may block on it.
  ::shutdown(conn, SHUT_RDWR);
  if (state->ends.empty()) return {false, fail(ctx.err().value_or(errCanceled()))};
  BridgeState::End first = std::move(state->ends.front());
  return {first.input, std::move(first.status)};
}

}  // namespace orvane::taskdaemon
