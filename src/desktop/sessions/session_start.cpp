#include "desktop/sessions/session_start.h"

#include "common/unicode.h"
#include "desktop/agentconfig/api_routes.h"
#include "desktop/agents/display_name.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/daemon_session_members.h"
#include "desktop/sessions/native_session_id.h"
#include "desktop/sessions/session_clock.h"
#include "desktop/sessions/session_ids.h"
#include "desktop/sessions/session_launch.h"
#include "desktop/sessions/session_neighbours.h"
#include "desktop/sessions/session_rules.h"
#include "desktop/sessions/session_store.h"
#include "desktop/sessions/working_directory.h"

namespace orvane::desktop {
namespace {

bool present(const std::optional<std::string>& text) {
  return text.has_value() && !unicode::trimSpace(*text).empty();
}

// The record a successful start keeps: the daemon's session read member by
// member, the desktop's own values where the daemon has no say.
struct StartedSession {
  std::string sessionId;
  std::string sessionName;
  std::string agentId;
  std::optional<std::string> accountId;
  std::optional<std::string> deviceId;
  std::string workingDirectory;
  std::string permissionProfile;
  bool resumeSupported = false;
  std::optional<std::string> resumeMode;
};

SessionRecord startedSessionRecord(const StartedSession& start, const json::Value& daemonSession,
                                   std::uint64_t unixMillis) {
  SessionRecord record;
  record.sessionId = start.sessionId;
  const auto name = textMember(daemonSession, "name");
  record.sessionName = name && !unicode::trimSpace(*name).empty() ? *name : start.sessionName;
  const json::Value* customized = exactMember(daemonSession, "nameCustomized");
  record.nameCustomized = customized != nullptr && customized->is_boolean() && customized->get<bool>();
  record.accountId = start.accountId;
  record.deviceId = start.deviceId;
  record.agentId = start.agentId;
  record.workingDirectory = start.workingDirectory;
  record.permissionProfile = start.permissionProfile;
  record.processId = processIdMember(daemonSession);
  record.startedAt = std::to_string(unixMillis);
  if (auto opened = textMember(daemonSession, "lastOpenedAt"); opened && !opened->empty()) record.lastOpenedAt = opened;
  record.status = textMember(daemonSession, "status").value_or("running");
  applyNativeIdentity(record, daemonSession);
  record.resumeSupported = start.resumeSupported;
  record.resumeMode = start.resumeMode;
  record.attached = false;
  return record;
}

}  // namespace

Result<AgentTaskReply> startAgentSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                         const AgentActionRequest& request) {
  auto skeleton = neighbours.lookupCatalogAgent(tasks, request);
  if (!skeleton) return fail(skeleton.error());
  auto detectProfile = neighbours.fetchRuntimeProfile(tasks, request, *skeleton, "detect");
  if (!detectProfile) return fail(detectProfile.error());
  auto profile = neighbours.fetchRuntimeProfile(tasks, request, *skeleton, "startSession");
  if (!profile) return fail(profile.error());
  if (auto installed = neighbours.refreshAgentSnapshot(tasks, request.agent, *detectProfile); !installed)
    return fail(installed.error());

  const bool resume = request.nativeSessionId.has_value() && supportsResumeSession(*profile);
  if (resume) {
    profile = neighbours.fetchRuntimeProfile(tasks, request, *skeleton, "resumeSession");
    if (!profile) return fail(profile.error());
  }

  auto workingDirectory = defaultWorkspaceDirectory(request.workingDirectory);
  if (!workingDirectory) return fail(workingDirectory.error());
  auto permissionProfile = settlePermissionProfile(request.permissionProfile, profile->config);
  if (!permissionProfile) return fail(permissionProfile.error());
  const std::string sessionId = present(request.sessionId) ? *request.sessionId : newSessionId();
  auto sessionName = validateSessionName(request.sessionName, request.agent);
  if (!sessionName) return fail(sessionName.error());

  auto routeAddress = neighbours.agentProxyAddress(tasks, request.agent);
  if (!routeAddress) return fail(routeAddress.error());
  if (*routeAddress && !request.providers.empty()) {
    if (auto refreshed = neighbours.ensureAgentProxy(tasks, request.agent, localApiRouteConfig(request.providers));
        !refreshed)
      return fail(refreshed.error());
  }

  std::optional<std::string> nativeSessionId;
  if (resume) {
    nativeSessionId = request.nativeSessionId;
  } else if (wantsNativeSessionId(request.agent, profile->config)) {
    auto made = newNativeSessionId();
    if (!made) return fail(made.error());
    nativeSessionId = std::move(*made);
  }

  const SessionLaunch launch{.agentId = request.agent,
                             .accountId = request.accountId,
                             .deviceId = request.deviceId,
                             .sessionId = sessionId,
                             .sessionName = *sessionName,
                             .nameCustomized = present(request.sessionName),
                             .workingDirectory = *workingDirectory,
                             .permissionProfile = *permissionProfile,
                             .operation = resume ? "resume" : "start",
                             .nativeSessionId = nativeSessionId,
                             .profile = *profile};
  auto session = launchNativeSession(tasks, neighbours, launch);
  if (!session) {
    tasks.wiring().diagnostics->recordFailure({.agentId = request.agent,
                                               .sessionId = sessionId,
                                               .operation = "session-start",
                                               .errorClass = "session-host",
                                               .errorStage = "daemon-session-start",
                                               .errorMessage = "本机会话终端启动失败",
                                               .detail = session.error().message()});
    return fail("启动会话失败：" + session.error().message());
  }

  const SessionRecord record = startedSessionRecord({.sessionId = sessionId,
                                                     .sessionName = *sessionName,
                                                     .agentId = request.agent,
                                                     .accountId = request.accountId,
                                                     .deviceId = request.deviceId,
                                                     .workingDirectory = *workingDirectory,
                                                     .permissionProfile = *permissionProfile,
                                                     .resumeSupported = supportsResumeSession(*profile),
                                                     .resumeMode = profileResumeMode(*profile)},
                                                    *session, nowUnixMillis());
  if (auto loaded = neighbours.loadSavedSessions(tasks, sessions); !loaded) return fail(loaded.error());
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
    sessions.sessions[sessionId] = record;
  }

  AgentTaskReply reply;
  reply.ok = true;
  reply.done = true;
  reply.message = agentDisplayName(request.agent) + " 会话已启动";
  AgentSnapshot snapshot;
  snapshot.id = request.agent;
  snapshot.status = "installed";
  reply.snapshot = std::move(snapshot);
  reply.session = record;
  return reply;
}

}  // namespace orvane::desktop
