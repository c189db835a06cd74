// The `task` mode: one request to the task daemon, the daemon's reply on
// standard output; exit status 1 when the request failed or was refused.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/core/neighbours.h"
#include "common/context.h"
#include "common/json.h"
#include "platform/signals.h"
#include "common/unicode.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

using taskdaemon::Request;

constexpr std::size_t kMaxStdinBytes = std::size_t{4} << 20;

Result<json::Value> readStdinValue() { return json::readFirst(platform::kStdinFd, kMaxStdinBytes); }

// A record given as JSON (a SessionSpec or RuntimeSpec, a job).
Result<json::Value> asRecord(Result<json::Value> value, std::string_view goType) {
  if (!value) return value;
  if (value->is_null()) return json::Value::object();
  if (!value->is_object()) return fail(json::typeError(*value, goType));
  return value;
}

// The payload of the actions without input of their own. Every member is
// copied, empty ones included: the payload replaces the options.
Status decodeTaskPayload(Request& request) {
  auto payload = readStdinValue();
  if (!payload) return fail(payload.error());
  if (payload->is_null()) payload = json::Value::object();
  if (!payload->is_object()) return fail(json::typeError(*payload, "main.taskPayload"));
  // Decode the payload's own members first, so that a failure changes nothing.
  static constexpr std::string_view kMembers[] = {
      "sessionId",    "nativeSessionId", "recoveryAgentId", "recoveryDirectory", "sessionCursor",
      "sessionCursorKey", "sessionPageSize", "sessionQuery", "attachmentId",  "attachmentKind",
      "sessionName",  "agentId",         "cursor",          "data",              "cols",
      "rows",         "proxy",           "value",           "runtime"};
  json::Value own = json::Value::object();
  for (auto it = payload->begin(); it != payload->end(); ++it) {
    for (const std::string_view name : kMembers) {
      if (unicode::equalFold(it.key(), name)) own[it.key()] = it.value();
    }
  }
  auto parsed = taskdaemon::decodeRequest(own);
  if (!parsed) return fail(parsed.error());
  const Request& p = *parsed;
  request.sessionId = p.sessionId;
  request.nativeSessionId = p.nativeSessionId;
  request.recoveryAgentId = p.recoveryAgentId;
  request.recoveryDirectory = p.recoveryDirectory;
  request.sessionCursor = p.sessionCursor;
  request.sessionCursorKey = p.sessionCursorKey;
  request.sessionPageSize = p.sessionPageSize;
  request.sessionQuery = p.sessionQuery;
  request.attachmentId = p.attachmentId;
  request.attachmentKind = p.attachmentKind;
  request.sessionName = p.sessionName;
  request.agentId = p.agentId;
  request.cursor = p.cursor;
  request.data = p.data;
  request.cols = p.cols;
  request.rows = p.rows;
  request.proxy = p.proxy;
  request.value = p.value;
  request.runtime = p.runtime;
  return {};
}

// The reply as one JSON line on standard output.
Status writeReply(const taskdaemon::Response& response) {
  const std::string line = taskdaemon::encodeLine(response);
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    return fail(Error::pathError("write", "/dev/stdout", errno != 0 ? errno : EIO));
  }
  return {};
}

std::chrono::seconds timeLimit(std::string_view action) {
  if (action.starts_with("routing_") || action == "api_catalog_refresh") return std::chrono::seconds(60);
  return std::chrono::seconds(15);
}

// Relays the session's output to standard output until the session stops
// or a signal arrives; while the daemon cannot be reached it retries.
[[noreturn]] void streamLoop(const std::string& endpoint, const Request& request) {
  const Context ctx = platform::cancelOnSignals(Context::background());
  while (!ctx.done()) {
    const Status streamed = taskdaemon::stream(ctx, endpoint, platform::kStdoutFd, request);
    if (ctx.done()) break;
    Request status;
    status.action = "session_status";
    status.sessionId = request.sessionId;
    const taskdaemon::CallResult answer =
        taskdaemon::call(Context::withTimeout(ctx, std::chrono::seconds(2)), endpoint, std::move(status));
    if (!answer.error && answer.response.session) {
      const json::Value* state = json::member(*answer.response.session, "status");
      if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>() != "running") break;
    }
    if (!streamed && unicode::toLower(streamed.error().message()).find("not running") != std::string::npos) break;
    ctx.waitFor(std::chrono::milliseconds(250));
  }
  // The signal watcher still runs: end without unwinding under it.
  exitWithMessage("", 0);
}

}  // namespace

int runTaskMode(const std::vector<std::string>& args) {
  FlagSet flags("task");
  const std::string& endpoint = flags.stringFlag("endpoint", "", "local task IPC endpoint");
  const std::string& action = flags.stringFlag("action", "ping", "ping, submit, status, list, cancel, or log");
  const std::string& taskId = flags.stringFlag("task-id", "", "task ID for status or cancel");
  const std::string& key = flags.stringFlag("key", "", "state key for state_get/state_put");
  const std::string& session = flags.stringFlag("session", "", "session JSON payload");
  const std::string& sessionId = flags.stringFlag("session-id", "", "session ID");
  const std::uint64_t& cursor = flags.uintFlag("cursor", 0, "session output cursor");
  const std::string& data = flags.stringFlag("data", "", "base64 session input");
  const std::uint64_t& cols = flags.uintFlag("cols", 0, "terminal columns");
  const std::uint64_t& rows = flags.uintFlag("rows", 0, "terminal rows");
  flags.parseOrExit(args);
  if (endpoint.empty()) fail("usage: orvane-agent task --endpoint <socket-or-pipe> --action <action>");

  Request request;
  request.action = action;
  request.taskId = taskId;
  request.sessionId = sessionId;
  request.cursor = cursor;
  request.data = data;
  request.cols = static_cast<std::uint16_t>(cols);
  request.rows = static_cast<std::uint16_t>(rows);

  if (!session.empty()) {
    auto spec = asRecord(json::parse(session), "taskdaemon.SessionSpec");
    if (!spec) fail("decode session: %v", spec.error());
    request.session = std::move(*spec);
  }
  if (action == "session_start" && !request.session) {
    auto input = asRecord(readStdinValue(), "main.sessionRequest");
    if (!input) fail("decode session request: %v", input.error());
    const json::Value* member = json::member(*input, "session");
    auto spec = asRecord(member ? *member : json::Value(), "taskdaemon.SessionSpec");
    if (!spec) fail("decode session request: %v", spec.error());
    request.session = std::move(*spec);
  }
  if (action != "submit" && action != "state_put" && action != "state_get" && action != "session_start" &&
      session.empty()) {
    if (auto decoded = decodeTaskPayload(request); !decoded && action == "runtime_start") {
      fail("decode runtime request: %v", decoded.error());
    }
  }
  if (request.sessionId.empty() && action.starts_with("session_")) request.sessionId = request.taskId;

  if (action == "submit") {
    auto job = asRecord(readStdinValue(), "agentjob.Request");
    if (!job) fail("decode task request: %v", job.error());
    request.job = std::move(*job);
  } else if (action == "state_put") {
    if (key.empty()) fail("state_put requires --key");
    // Sent as the text it came as (a number keeps its spelling).
    auto value = json::readFirstRaw(platform::kStdinFd, kMaxStdinBytes);
    if (!value) fail("decode state value: %v", value.error());
    request.key = key;
    request.value = std::move(*value);
  } else if (action == "state_get") {
    if (key.empty()) fail("state_get requires --key");
    request.key = key;
  } else if (action == "session_stream") {
    streamLoop(endpoint, request);
  }

  const Context ctx = Context::withTimeout(Context::background(), timeLimit(action));
  const taskdaemon::CallResult result = taskdaemon::call(ctx, endpoint, std::move(request));
  // A refusal still ends with status 1 for a script that checks it, but its
  // reply goes to standard output as well: the desktop shows the daemon's own
  // text, which it tells from a request that got no reply this way.
  const Status written = result.answered ? writeReply(result.response) : Status{};
  if (result.error) fail("task daemon request: %v", *result.error);
  if (!written) fail("encode task response: %v", written.error());
  // The context's timer thread still runs: end without unwinding under it.
  exitWithMessage("", 0);
}

}  // namespace orvane::cli
