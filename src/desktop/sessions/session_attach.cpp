#include "desktop/sessions/session_attach.h"

#include <algorithm>
#include <array>

#include "common/context.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/sessions/session_failures.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"

namespace orvane::desktop {
namespace {

constexpr SessionFailureKind kPollFailure{"session-attach-poll", "session_attach_failed", "poll",
                                          "读取会话终端输出失败"};
constexpr SessionFailureKind kResizeFailure{"session-resize", "session_action_failed", "resize",
                                            "调整会话终端大小失败"};

std::optional<DaemonAttach> cachedAttach(SessionStore& sessions, const std::string& sessionId) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return std::nullopt;
  const auto found = sessions.attachInfo.find(sessionId);
  if (found == sessions.attachInfo.end()) return std::nullopt;
  return found->second;
}

void cacheAttach(SessionStore& sessions, const std::string& sessionId, const std::optional<DaemonAttach>& attach) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return;
  if (attach) {
    sessions.attachInfo.insert_or_assign(sessionId, *attach);
  } else {
    sessions.attachInfo.erase(sessionId);
  }
}

Result<DaemonAttach> askAttach(TaskStore& tasks, const std::string& sessionId) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(tasks, *endpoint, "session_attach_info", sessionId);
  if (!reply) return fail(reply.error());
  if (!reply->attach) return fail(std::string(kSessionNotRunning));
  return std::move(*reply->attach);
}

// An IP literal and a port, no name to look up; only loopback hosts count,
// so the host token never leaves the machine.
bool loopbackSocketAddress(std::string_view endpoint) {
  auto parts = platform::splitHostPort(endpoint);
  if (!parts || !platform::isIpAddress(parts->host) || !platform::isLoopbackAddress(parts->host)) return false;
  const std::string& port = parts->port;
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoul(port) <= 65535;
}

// Everything the host writes until it closes, each read within the limit.
Result<std::string> readReply(int connection) {
  std::string reply;
  std::array<char, 65536> chunk{};
  while (true) {
    const auto n = platform::readSome(connection, chunk, Context::background(),
                                      std::chrono::steady_clock::now() + kAttachReadLimit);
    if (!n) return fail(std::string(kSessionReplyInvalid));
    if (*n == 0) return reply;
    if (reply.size() + *n > kAttachReplyLimit) return fail(std::string(kSessionReplyInvalid));
    reply.append(chunk.data(), *n);
  }
}

void markExited(SessionStore& sessions, const std::string& sessionId) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return;
  const auto found = sessions.sessions.find(sessionId);
  if (found == sessions.sessions.end()) return;
  found->second.status = "exited";
  found->second.processId.reset();
}

Result<json::Value> poll(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                         std::uint64_t cursor) {
  for (int attempt = 0;; ++attempt) {
    std::optional<DaemonAttach> attach = cachedAttach(sessions, sessionId);
    if (!attach) {
      auto asked = askAttach(tasks, sessionId);
      if (!asked) return fail(asked.error());
      attach = std::move(*asked);
      cacheAttach(sessions, sessionId, attach);
    }
    if (!loopbackSocketAddress(attach->endpoint)) return fail(std::string(kSessionAddressInvalid));
    auto connection = platform::dialTcp(attach->endpoint, Context::background(),
                                        std::chrono::steady_clock::now() + kAttachConnectLimit);
    if (!connection) {
      if (attempt == 0) {
        cacheAttach(sessions, sessionId, std::nullopt);
        continue;
      }
      return fail(std::string(kHostUnreachable));
    }
    const std::string line = "ORVANE " + attach->token + " POLL " + std::to_string(cursor) + "\n";
    if (!platform::sendAll(connection->get(), line, Context::background(),
                           std::chrono::steady_clock::now() + kAttachReadLimit)) {
      return fail(std::string(kSessionConnectFailed));
    }
    auto text = readReply(connection->get());
    if (!text) return fail(text.error());
    auto value = json::parse(*text);
    if (!value) return fail(std::string(kSessionReplyInvalid));
    const auto exitedMember = value->is_object() ? value->find("exited") : value->end();
    const bool exited = value->is_object() && exitedMember != value->end() && exitedMember->is_boolean() &&
                        exitedMember->get<bool>();
    if (value->is_object()) {
      (*value)["sessionId"] = sessionId;
      (*value)["status"] = exited ? "exited" : "running";
    }
    if (exited) markExited(sessions, sessionId);
    return std::move(*value);
  }
}

}  // namespace

Result<json::Value> pollSessionOutput(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                                      std::optional<std::uint64_t> cursor) {
  auto polled = poll(sessions, tasks, sessionId, cursor.value_or(0));
  if (!polled) return fail(recordSessionFailure(tasks, sessionId, kPollFailure, polled.error()));
  return polled;
}

Status resizeSession(TaskStore& tasks, const std::string& sessionId, std::uint16_t cols, std::uint16_t rows) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(recordSessionFailure(tasks, sessionId, kResizeFailure, endpoint.error()));
  const json::Value payload{{"sessionId", sessionId},
                            {"cols", std::max(cols, kMinimumCols)},
                            {"rows", std::max(rows, kMinimumRows)}};
  auto reply = runTaskHelper(tasks, *endpoint, "session_resize", sessionId, payload);
  if (!reply) return fail(recordSessionFailure(tasks, sessionId, kResizeFailure, reply.error()));
  return {};
}

}  // namespace orvane::desktop
