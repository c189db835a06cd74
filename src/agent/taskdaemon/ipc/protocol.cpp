#include "agent/taskdaemon/ipc/protocol.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "platform/fd_io.h"
#include "platform/local_socket.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;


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

// The context's own deadline passing reads as the deadline's "i/o timeout"
// when the caller gave one.
Error timedOut(Error error, const Deadline& deadline) {
  return deadline && error.is(errDeadlineExceeded()) ? platform::errTimeout() : std::move(error);
}

// Waits until `fd` is ready. Fails with the deadline's or the context's error.
Status awaitReady(int fd, platform::Direction direction, const Context& ctx, const Deadline& deadline) {
  auto ready = platform::waitReady(fd, direction, ctx, deadline);
  if (!ready) return fail(timedOut(ready.error(), deadline));
  if (!*ready) return fail(platform::errTimeout());
  return {};
}

// One read once `fd` is readable; 0 at the end of input, which a peer that
// reset the connection also means.
Result<std::size_t> readReady(int fd, std::span<char> out, const Context& ctx, const Deadline& deadline) {
  while (true) {
    if (auto ready = awaitReady(fd, platform::Direction::read, ctx, deadline); !ready) return fail(ready.error());
    auto n = platform::readSome(fd, out);
    if (n || !n.error().isErrno(EAGAIN)) return n;
  }
}

// Reads up to and including the first newline, through a 4096-byte buffer;
// bytes read past it are left in `rest`.
Result<std::string> readFirstLine(int fd, const Context& ctx, const Deadline& deadline, std::string& rest) {
  platform::LineLimits limits;
  limits.cap = kMaxReplyBytes + 1;
  limits.deadline = deadline;
  auto read = platform::readLine(fd, limits, ctx);
  if (!read) return fail(timedOut(read.error(), deadline));
  switch (read->end) {
    case platform::LineRead::End::newline:
      rest = std::move(read->rest);
      return std::move(read->line);
    case platform::LineRead::End::tooLong:
      return fail(errUnexpectedEOF());
    case platform::LineRead::End::timedOut:
      return fail(platform::errTimeout());
    case platform::LineRead::End::endOfStream:
      break;
  }
  return fail(read->line.empty() ? errEOF() : errUnexpectedEOF());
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

bool isClosedConnection(const Error& error) {
  return error.isErrno(ECONNRESET) || error.isErrno(EPIPE) || error.isErrno(ENOTCONN) || error.isErrno(EBADF);
}

// Copies `from` to `to` until end of input; the end and the error of a
// connection that was shut down count as no error.
Status copyStream(int from, int to) {
  char buffer[32 * 1024];
  while (true) {
    const auto n = platform::readSome(from, buffer);
    if (!n) return isClosedConnection(n.error()) ? Status{} : Status(fail(n.error()));
    if (*n == 0) return {};
    if (auto sent = platform::sendAll(to, std::string_view(buffer, *n)); !sent) {
      if (isClosedConnection(sent.error())) return {};
      return sent;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- records

json::Value toJson(const Request& request) { return json::write(kRequestRecord, request); }
json::Value toJson(const Response& response) { return json::write(kResponseRecord, response); }

Result<Request> decodeRequest(const json::Value& value) { return json::read(kRequestRecord, value); }
Result<Request> decodeRequest(const json::Value& value, std::string_view source) {
  return json::read(kRequestRecord, value, source);
}
Result<Response> decodeResponse(const json::Value& value) { return json::read(kResponseRecord, value); }

std::string encodeLine(const Request& request) { return json::marshal(toJson(request)) + "\n"; }
std::string encodeLine(const Response& response) { return json::marshal(toJson(response)) + "\n"; }

// ---------------------------------------------------------------- framing

const Error& errTooLarge() {
  static const Error error("too large");
  return error;
}

Result<json::Value> readValue(int fd, std::size_t limit, const Context& ctx, Deadline deadline, std::string* source) {
  json::FirstValueScanner scanner;
  std::string buffered;
  std::string chunk(64 * 1024, '\0');
  const auto parsed = [&](std::size_t length) {
    if (source != nullptr) *source = buffered.substr(0, length);
    return json::parseFirst(std::string_view(buffered).substr(0, length));
  };
  while (true) {
    if (buffered.size() >= limit) {
      // A value still open at the limit is cut, not malformed: say so.
      auto end = scanner.finish();
      if (!end) return fail(Error(sprintf("too large: over the limit of %d bytes", limit), errTooLarge()));
      return parsed(*end);
    }
    const std::size_t room = std::min(chunk.size(), limit - buffered.size());
    const auto n = readReady(fd, std::span(chunk.data(), room), ctx, deadline);
    // A peer that reset the connection has said all it will.
    if (!n && !n.error().isErrno(ECONNRESET)) return fail(n.error());
    if (!n || *n == 0) {
      auto end = scanner.finish();
      if (!end) return fail(end.error());
      return parsed(*end);
    }
    const std::string_view fresh(chunk.data(), *n);
    buffered.append(fresh);
    auto end = scanner.feed(fresh);
    if (!end) return fail(end.error());
    if (*end) return parsed(**end);
  }
}

Status writeAll(int fd, std::string_view data, const Context& ctx, Deadline deadline) {
  auto sent = platform::sendAll(fd, data, ctx, deadline);
  if (!sent) return fail(timedOut(sent.error(), deadline));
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
    return {std::move(*response), std::move(error), true};
  }
  return {std::move(*response), std::nullopt, true};
}

Status stream(const Context& ctx, std::string_view endpoint, int outFd, Request request) {
  std::string rest;
  auto fd = openStream(ctx, endpoint, request, std::nullopt, rest);
  if (!fd) return fail(fd.error());
  Status copied = platform::sendAll(outFd, rest);
  char buffer[32 * 1024];
  while (copied) {
    const auto n = readReady(fd->get(), buffer, ctx, std::nullopt);
    if (!n) {
      copied = fail(n.error());
      break;
    }
    if (*n == 0) break;
    copied = platform::sendAll(outFd, std::string_view(buffer, *n));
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
    platform::startThread("ipc-output", [state, outFd, rest = std::move(rest)] {
      Status status = platform::sendAll(outFd, rest);
      if (status) status = copyStream(state->connection.get(), outFd);
      state->report({false, std::move(status)});
    }).detach();
    platform::startThread("ipc-input", [state, inFd] {
      state->report({true, copyStream(inFd, state->connection.get())});
    }).detach();
  } catch (const std::system_error& e) {
    platform::shutdownBoth(conn);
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
  platform::shutdownBoth(conn);
  if (state->ends.empty()) return {false, fail(ctx.err().value_or(errCanceled()))};
  BridgeState::End first = std::move(state->ends.front());
  return {first.input, std::move(first.status)};
}

}  // namespace orvane::taskdaemon
