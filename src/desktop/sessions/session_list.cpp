#include "desktop/sessions/session_list.h"

#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/daemon_session.h"
#include "desktop/sessions/saved_sessions.h"
#include "desktop/sessions/session_order.h"

namespace orvane::desktop {
namespace {

std::vector<json::Value> daemonSessions(TaskStore& tasks) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return {};
  auto reply = runTaskHelper(tasks, *endpoint, "session_list");
  if (!reply) return {};
  return std::move(reply->sessions);
}

std::vector<SessionRecord> sortedCopy(const SessionStore& sessions) {
  std::vector<SessionRecord> list;
  list.reserve(sessions.sessions.size());
  for (const auto& [id, record] : sessions.sessions) list.push_back(record);
  sortSessions(list);
  return list;
}

void merge(SessionStore& sessions, const std::vector<json::Value>& reported) {
  for (auto& [id, record] : sessions.sessions) {
    record.attached = false;
    record.attachmentKind.reset();
    record.logPath.reset();
  }
  for (const json::Value& session : reported) {
    if (!session.is_object()) continue;
    const auto id = session.find("sessionId");
    if (id == session.end() || !id->is_string()) continue;
    const auto held = sessions.sessions.find(id->get<std::string>());
    if (held != sessions.sessions.end()) {
      mergeDaemonSession(held->second, session);
    } else if (auto record = sessionRecordFromJson(session)) {
      sessions.sessions.insert_or_assign(id->get<std::string>(), std::move(*record));
    }
  }
}

}  // namespace

Status mergeDaemonSessions(SessionStore& sessions, const std::vector<json::Value>& daemonSessions) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  merge(sessions, daemonSessions);
  return {};
}

Result<std::vector<SessionRecord>> sortedSessions(SessionStore& sessions) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  return sortedCopy(sessions);
}

Result<std::vector<SessionRecord>> listSessions(SessionStore& sessions, TaskStore& tasks) {
  if (auto loaded = loadSavedSessions(sessions, tasks.wiring().dataDirectory); !loaded) return fail(loaded.error());
  const std::vector<json::Value> reported = daemonSessions(tasks);
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  merge(sessions, reported);
  return sortedCopy(sessions);
}

}  // namespace orvane::desktop
