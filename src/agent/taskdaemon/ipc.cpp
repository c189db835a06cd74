#include "agent/taskdaemon/ipc.h"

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

// ---- decoding helpers: each copies one member when present and not null ----

using json::firstFailure;
using json::readBool;
using json::readInt;
using json::readText;
using json::readUint;

// A record member held as a JSON object; null counts as absent.
Status readRecord(const json::Value& object, const char* key, std::string_view goType,
                  std::optional<json::Value>& out) {
  const json::Value* m = json::member(object, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_object()) return fail(json::typeError(*m, goType));
  out = *m;
  return {};
}

// A member of any JSON value, kept as it came (null included).
void readAny(const json::Value& object, const char* key, std::optional<json::Value>& out) {
  if (const json::Value* m = json::member(object, key)) out = *m;
}

// A list of records; null counts as empty.
Status readRecords(const json::Value& object, const char* key, std::string_view goType,
                   std::vector<json::Value>& out) {
  const json::Value* m = json::member(object, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_array()) return fail(json::typeError(*m, goType));
  out.clear();
  for (const json::Value& item : *m) {
    if (item.is_null()) {
      out.emplace_back(json::Value::object());
      continue;
    }
    if (!item.is_object()) return fail(json::typeError(item, goType.substr(2)));
    out.push_back(item);
  }
  return {};
}

json::Value listValue(const std::vector<json::Value>& items) {
  json::Value list = json::Value::array();
  for (const json::Value& item : items) list.push_back(item);
  return list;
}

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

json::Value toJson(const Request& r) {
  json::Value v = json::Value::object();
  v["version"] = r.version;
  v["action"] = r.action;
  json::putIfNotEmpty(v, "taskId", r.taskId);
  if (r.job) v["job"] = *r.job;
  json::putIfNotEmpty(v, "key", r.key);
  if (r.value) v["value"] = *r.value;
  if (r.session) v["session"] = *r.session;
  json::putIfNotEmpty(v, "sessionId", r.sessionId);
  json::putIfNotEmpty(v, "nativeSessionId", r.nativeSessionId);
  json::putIfNotEmpty(v, "sessionCursor", r.sessionCursor);
  json::putIfNotEmpty(v, "sessionCursorKey", r.sessionCursorKey);
  json::putIfNotEmpty(v, "sessionPageSize", r.sessionPageSize);
  json::putIfNotEmpty(v, "sessionQuery", r.sessionQuery);
  json::putIfNotEmpty(v, "recoveryAgentId", r.recoveryAgentId);
  json::putIfNotEmpty(v, "recoveryDirectory", r.recoveryDirectory);
  json::putIfNotEmpty(v, "sessionName", r.sessionName);
  json::putIfNotEmpty(v, "attachmentId", r.attachmentId);
  json::putIfNotEmpty(v, "attachmentKind", r.attachmentKind);
  json::putIfNotEmpty(v, "cursor", r.cursor);
  json::putIfNotEmpty(v, "data", r.data);
  json::putIfNotEmpty(v, "cols", r.cols);
  json::putIfNotEmpty(v, "rows", r.rows);
  json::putIfNotEmpty(v, "agentId", r.agentId);
  if (r.proxy) v["proxy"] = *r.proxy;
  if (r.runtime) v["runtime"] = *r.runtime;
  return v;
}

json::Value toJson(const Response& r) {
  json::Value v = json::Value::object();
  v["ok"] = r.ok;
  json::putIfNotEmpty(v, "version", r.version);
  json::putIfNotEmpty(v, "startedAt", r.startedAt);
  json::putIfNotEmpty(v, "executable", r.executable);
  json::putIfNotEmpty(v, "workerPath", r.workerPath);
  json::putIfNotEmpty(v, "error", r.error);
  if (r.task) v["task"] = *r.task;
  if (!r.tasks.empty()) v["tasks"] = listValue(r.tasks);
  if (r.value) v["value"] = *r.value;
  if (r.session) v["session"] = *r.session;
  if (!r.sessions.empty()) v["sessions"] = listValue(r.sessions);
  json::putIfNotEmpty(v, "nextCursor", r.nextCursor);
  json::putIfNotEmpty(v, "nextCursorKey", r.nextCursorKey);
  json::putIfNotEmpty(v, "hasMore", r.hasMore);
  if (!r.recovery.empty()) v["recovery"] = listValue(r.recovery);
  if (r.attach) v["attach"] = *r.attach;
  if (r.runtime) v["runtime"] = *r.runtime;
  if (!r.runtimes.empty()) v["runtimes"] = listValue(r.runtimes);
  json::putIfNotEmpty(v, "log", r.log);
  return v;
}

Result<Request> decodeRequest(const json::Value& v) {
  Request r;
  if (v.is_null()) return r;
  if (!v.is_object()) return fail(json::typeError(v, "taskdaemon.Request"));
  if (auto decoded = firstFailure({
          readInt(v, "version", r.version),
          readText(v, "action", r.action),
          readText(v, "taskId", r.taskId),
          readRecord(v, "job", "agentjob.Request", r.job),
          readText(v, "key", r.key),
          readRecord(v, "session", "taskdaemon.SessionSpec", r.session),
          readText(v, "sessionId", r.sessionId),
          readText(v, "nativeSessionId", r.nativeSessionId),
          readInt(v, "sessionCursor", r.sessionCursor),
          readText(v, "sessionCursorKey", r.sessionCursorKey),
          readInt(v, "sessionPageSize", r.sessionPageSize),
          readText(v, "sessionQuery", r.sessionQuery),
          readText(v, "recoveryAgentId", r.recoveryAgentId),
          readText(v, "recoveryDirectory", r.recoveryDirectory),
          readText(v, "sessionName", r.sessionName),
          readText(v, "attachmentId", r.attachmentId),
          readText(v, "attachmentKind", r.attachmentKind),
          readUint(v, "cursor", r.cursor),
          readText(v, "data", r.data),
          readUint(v, "cols", r.cols),
          readUint(v, "rows", r.rows),
          readText(v, "agentId", r.agentId),
          readRecord(v, "runtime", "taskdaemon.RuntimeSpec", r.runtime),
      });
      !decoded) {
    return fail(decoded.error());
  }
  readAny(v, "value", r.value);
  readAny(v, "proxy", r.proxy);
  return r;
}

Result<Response> decodeResponse(const json::Value& v) {
  Response r;
  if (v.is_null()) return r;
  if (!v.is_object()) return fail(json::typeError(v, "taskdaemon.Response"));
  if (auto decoded = firstFailure({
          readBool(v, "ok", r.ok),
          readText(v, "version", r.version),
          readText(v, "startedAt", r.startedAt),
          readText(v, "executable", r.executable),
          readText(v, "workerPath", r.workerPath),
          readText(v, "error", r.error),
          readRecord(v, "task", "taskdaemon.Task", r.task),
          readRecords(v, "tasks", "[]taskdaemon.Task", r.tasks),
          readRecord(v, "session", "taskdaemon.Session", r.session),
          readRecords(v, "sessions", "[]taskdaemon.Session", r.sessions),
          readInt(v, "nextCursor", r.nextCursor),
          readText(v, "nextCursorKey", r.nextCursorKey),
          readBool(v, "hasMore", r.hasMore),
          readRecords(v, "recovery", "[]taskdaemon.RecoveryCandidate", r.recovery),
          readRecord(v, "attach", "taskdaemon.AttachInfo", r.attach),
          readRecord(v, "runtime", "taskdaemon.Runtime", r.runtime),
          readRecords(v, "runtimes", "[]taskdaemon.Runtime", r.runtimes),
          readText(v, "log", r.log),
      });
      !decoded) {
    return fail(decoded.error());
  }
  readAny(v, "value", r.value);
  return r;
}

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
