#include "desktop/sessions/session_recovery.h"

#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/sessions/daemon_session.h"

namespace orvane::desktop {

Result<json::Value> sessionRecoveryIndex(TaskStore& tasks, const std::string& agentId,
                                         const std::optional<std::string>& workingDirectory) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  json::Value payload{{"recoveryAgentId", agentId},
                      {"recoveryDirectory", workingDirectory ? json::Value(*workingDirectory) : json::Value()}};
  auto reply = runTaskHelper(tasks, *endpoint, "session_recovery_index", std::nullopt, payload);
  if (!reply) return fail(reply.error());
  json::Value candidates = json::Value::array();
  for (auto& candidate : reply->recovery) candidates.push_back(std::move(candidate));
  return candidates;
}

Result<SessionRecord> bindNativeSessionId(TaskStore& tasks, const std::string& sessionId,
                                          const std::string& nativeSessionId) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  json::Value payload{{"sessionId", sessionId}, {"nativeSessionId", nativeSessionId}};
  auto reply = runTaskHelper(tasks, *endpoint, "session_bind_native_id", sessionId, payload);
  if (!reply) return fail(reply.error());
  if (!reply->session) return fail(std::string(kBindingFailed));
  auto record = sessionRecordFromJson(*reply->session);
  if (!record) return fail(std::string(kBindingInvalidSession));
  return std::move(*record);
}

}  // namespace orvane::desktop
