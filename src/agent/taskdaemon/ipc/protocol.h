#pragma once
// The task daemon's wire protocol: one request line and one reply line per
// connection on the local endpoint, and the three clients the agent
// program's modes use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

inline constexpr std::int64_t kProtocolVersion = 17;
// What the daemon reads of one request.
inline constexpr std::size_t kMaxRequestBytes = 1 << 20;
// What a client reads of one reply. Far above the request limit: session and
// task lists only grow (records are never deleted), and a reply the client
// cannot read would fail that action for good.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;

inline constexpr std::string_view kUnsupportedProtocol = "unsupported task daemon protocol";
inline constexpr std::string_view kUnsupportedAction = "unsupported action";

// Records of other services that travel inside requests and replies (job,
// SessionSpec and RuntimeSpec records, tasks, sessions, runtimes, recovery
// candidates, attach info) are held as JSON objects in their own member
// order until their typed records exist.
struct Request {
  std::int64_t version = 0;
  std::string action;
  std::string taskId;
  std::optional<json::Value> job;
  std::string key;
  // Kept as the exact text it came as: "state_put" stores what it was sent.
  std::optional<json::RawValue> value;
  std::optional<json::Value> session;
  std::string sessionId;
  std::string nativeSessionId;
  std::int64_t sessionCursor = 0;
  std::string sessionCursorKey;
  std::int64_t sessionPageSize = 0;
  std::string sessionQuery;
  std::string recoveryAgentId;
  std::string recoveryDirectory;
  std::string sessionName;
  std::string attachmentId;
  std::string attachmentKind;
  std::uint64_t cursor = 0;
  std::string data;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string agentId;
  std::optional<json::Value> proxy;
  std::optional<json::Value> runtime;
};

struct Response {
  bool ok = false;
  std::string version;
  std::string startedAt;
  std::string executable;
  std::string workerPath;
  std::string error;
  std::optional<json::Value> task;
  std::vector<json::Value> tasks;
  std::optional<json::Value> value;
  std::optional<json::Value> session;
  std::vector<json::Value> sessions;
  std::int64_t nextCursor = 0;
  std::string nextCursorKey;
  bool hasMore = false;
  std::vector<json::Value> recovery;
  std::optional<json::Value> attach;
  std::optional<json::Value> runtime;
  std::vector<json::Value> runtimes;
  std::string log;

  static Response failure(std::string text) {
    Response r;
    r.error = std::move(text);
    return r;
  }
  static Response success() {
    Response r;
    r.ok = true;
    return r;
  }
};

json::Value toJson(const Request& request);
json::Value toJson(const Response& response);
// Decoders with the lenient rules of the protocol: keys in any letter case,
// unknown keys ignored, null as absent; a value of the wrong type or a
// number outside its field fails the whole record with the decoder's text.
Result<Request> decodeRequest(const json::Value& value);
// The same, with `value` parsed from `source`: the raw members keep their
// exact text.
Result<Request> decodeRequest(const json::Value& value, std::string_view source);
Result<Response> decodeResponse(const json::Value& value);

// The record as one compact line, newline included.
std::string encodeLine(const Request& request);
std::string encodeLine(const Response& response);

// The cause of readValue's failure for a value still open at its limit.
const Error& errTooLarge();

// Reads the first JSON value from `fd`, at most `limit` bytes of it, until
// `deadline` (none: no limit) or until `ctx` ends. The deadline passing gives
// an error reading "i/o timeout"; a value still open after `limit` bytes
// fails with "too large: over the limit of <limit> bytes" (errTooLarge());
// bytes after the value may be consumed.
// `source`, when given, receives the value's text.
Result<json::Value> readValue(int fd, std::size_t limit, const Context& ctx,
                              std::optional<std::chrono::steady_clock::time_point> deadline,
                              std::string* source = nullptr);
// Writes all of `data`, waiting at most until the deadline or until `ctx` ends.
Status writeAll(int fd, std::string_view data, const Context& ctx,
                std::optional<std::chrono::steady_clock::time_point> deadline);

// One request and its reply. A reply with ok false comes back together with
// an error holding the reply's text (empty when the reply has none);
// `answered` tells such a refusal from a request that got no reply.
struct CallResult {
  Response response;
  std::optional<Error> error;
  bool answered = false;
};
CallResult call(const Context& ctx, std::string_view endpoint, Request request);

// The read-only client of a streaming session: copies every byte after the
// first reply line to `outFd` until the daemon closes the connection or
// `ctx` ends (then the context's error).
Status stream(const Context& ctx, std::string_view endpoint, int outFd, Request request);

// The two-way client of a streaming session: copies the connection to
// `outFd` and `inFd` to the connection until one side ends. `inputEnded`
// tells whether the input side ended first.
struct BridgeResult {
  bool inputEnded = false;
  Status status;
};
BridgeResult bridge(const Context& ctx, std::string_view endpoint, int inFd, int outFd, Request request);

}  // namespace orvane::taskdaemon
