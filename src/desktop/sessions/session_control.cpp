#include "desktop/sessions/session_control.h"

#include <algorithm>

#include "common/unicode.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/sessions/daemon_session_members.h"
#include "desktop/sessions/session_clock.h"
#include "desktop/sessions/session_neighbours.h"
#include "desktop/sessions/session_rules.h"
#include "desktop/sessions/session_start.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {
namespace {

bool isLive(const std::string& status) { return status == "starting" || status == "reconnecting" || status == "running"; }

// The stop column: stopped, no process, stoppedAt now.
void markStopped(SessionRecord& record) {
  record.status = "stopped";
  record.processId.reset();
  record.stoppedAt = std::to_string(nowUnixMillis());
}

Result<std::string> daemonEndpoint(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours) {
  if (auto loaded = neighbours.loadSavedSessions(tasks, sessions); !loaded) return fail(loaded.error());
  return ensureTaskDaemon(tasks);
}

Result<DaemonResponse> sendStop(TaskStore& tasks, const std::string& endpoint, const std::string& sessionId) {
  return runTaskHelper(tasks, endpoint, "session_stop", sessionId);
}

}  // namespace

Result<SessionRecord> stopSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                  const std::string& sessionId) {
  auto endpoint = daemonEndpoint(tasks, sessions, neighbours);
  if (!endpoint) return fail(endpoint.error());
  auto reply = sendStop(tasks, *endpoint, sessionId);
  if (!reply) return fail(reply.error());
  if (!reply->session) return fail("停止会话未返回会话记录");
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  const auto found = sessions.sessions.find(sessionId);
  if (found == sessions.sessions.end()) return fail("会话不存在");
  markStopped(found->second);
  applyNativeIdentity(found->second, *reply->session);
  sessions.attachInfo.erase(sessionId);
  return found->second;
}

Result<SessionRecord> restartSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                     const std::string& sessionId, const std::string& platformApiUrl,
                                     const std::optional<std::string>& accessToken, bool forceFresh,
                                     const std::vector<LocalApiProvider>& providers) {
  auto listed = neighbours.listSessions(tasks, sessions);
  if (!listed) return fail(listed.error());
  const auto found = std::find_if(listed->begin(), listed->end(),
                                  [&](const SessionRecord& record) { return record.sessionId == sessionId; });
  if (found == listed->end()) return fail("会话不存在");
  const SessionRecord record = *found;

  std::optional<std::string> resumeId;
  if (!forceFresh && record.resumeSupported) {
    if (record.resumabilityState == "not-resumable") return fail("No resumable native session was found");
    const std::string_view trimmed =
        record.nativeSessionId ? unicode::trimSpace(*record.nativeSessionId) : std::string_view();
    if (trimmed.empty()) return fail("会话恢复信息不完整，已阻止创建新会话");
    resumeId = std::string(trimmed);
  }

  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  if (auto stopped = sendStop(tasks, *endpoint, sessionId); !stopped) return fail(stopped.error());
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
    sessions.attachInfo.erase(sessionId);
    if (const auto held = sessions.sessions.find(sessionId); held != sessions.sessions.end())
      markStopped(held->second);
  }

  AgentActionRequest request;
  request.agent = record.agentId;
  request.action = AgentAction::start;
  request.platformApiUrl = platformApiUrl;
  request.accessToken = accessToken;
  request.accountId = record.accountId;
  request.deviceId = record.deviceId;
  request.workingDirectory = record.workingDirectory;
  request.permissionProfile = record.permissionProfile;
  if (record.nameCustomized) request.sessionName = record.sessionName;
  request.sessionId = record.sessionId;
  request.nativeSessionId = resumeId;
  request.providers = providers;
  auto started = startAgentSession(tasks, sessions, neighbours, request);
  if (!started) return fail(started.error());
  if (!started->session) return fail("重启会话未返回记录");
  return *started->session;
}

Result<SessionRecord> renameSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                    const std::string& sessionId, const std::string& sessionName) {
  auto endpoint = daemonEndpoint(tasks, sessions, neighbours);
  if (!endpoint) return fail(endpoint.error());
  std::string agentId;
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
    if (const auto held = sessions.sessions.find(sessionId); held != sessions.sessions.end())
      agentId = held->second.agentId;
  }
  // Checked before the daemon renames, so that a refused name stays nowhere.
  auto validName = validateSessionName(sessionName, agentId);
  if (!validName) return fail(validName.error());

  auto reply = runTaskHelper(tasks, *endpoint, "session_rename", sessionId,
                             json::Value{{"sessionId", sessionId}, {"sessionName", sessionName}});
  if (!reply) return fail(reply.error());
  if (!reply->session) return fail("会话重命名未返回会话记录");
  const json::Value& session = *reply->session;

  BreakableLock lock(sessions.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  const auto held = sessions.sessions.find(sessionId);
  if (held == sessions.sessions.end()) return fail("会话不存在");
  SessionRecord& record = held->second;
  if (auto status = textMember(session, "status")) record.status = *status;
  if (auto pid = processIdMember(session)) record.processId = pid;
  record.sessionName = *validName;
  record.nameCustomized = true;
  applyNativeIdentity(record, session);
  return record;
}

std::vector<std::string> liveAgentSessionIds(const SessionStore& sessions, std::string_view agentId) {
  std::vector<std::string> ids;
  for (const auto& [id, record] : sessions.sessions)
    if (record.agentId == agentId && isLive(record.status)) ids.push_back(id);
  return ids;
}

Status stopAgentSessions(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                         std::string_view agentId) {
  if (auto loaded = neighbours.loadSavedSessions(tasks, sessions); !loaded) return fail(loaded.error());
  std::vector<std::string> ids;
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
    ids = liveAgentSessionIds(sessions, agentId);
  }
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids)
    if (auto stopped = stopSession(tasks, sessions, neighbours, id); !stopped) return fail(stopped.error());
  return {};
}

}  // namespace orvane::desktop
