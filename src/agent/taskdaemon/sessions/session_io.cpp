// Input, resize and stop of a running session, each through its own short
// connection to the session host; stop also ends the host's process tree
// when the host does not end by itself.

#include <thread>

#include "agent/taskdaemon/sessions/session_leases.h"
#include "agent/taskdaemon/sessions/session_process.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/encoding.h"
#include "common/gofmt.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace orvane::taskdaemon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kStopPoll = std::chrono::milliseconds(50);

std::string now() { return timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()); }

void settlePendingIdentity(Session& record) {
  if (record.nativeSessionState != kNativePending) return;
  record.nativeSessionState = kNativeUnavailable;
  record.nativeSessionBaseline.clear();
}

// The host's liveness through its pidfd when this daemon holds it (a reused
// pid never counts), else by its pid.
bool hostAlive(const std::shared_ptr<platform::ChildProcess>& child, pid_t pid) {
  if (child && child->valid()) return !platform::pidfdExited(child->pidfd());
  return processAlive(pid);
}

bool waitForHostEnd(const std::shared_ptr<platform::ChildProcess>& child, pid_t pid) {
  const auto deadline = Clock::now() + kStopWait;
  while (hostAlive(child, pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStopPoll);
  }
  return true;
}

}  // namespace

Status Sessions::writeSession(std::string_view sessionId, std::string_view attachmentId, std::string_view data) {
  Session record;
  {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) return fail("session not found");
    ManagedSession& entry = found->second;
    if (entry.record.status != kSessionRunning) return fail("session is not running");
    const std::string_view attachment = unicode::trimSpace(attachmentId);
    if (attachment.empty()) return fail("会话窗口未登记");
    if (entry.controllerDeadline && *entry.controllerDeadline <= leaseNow()) clearController(entry);
    if (entry.controllerID.empty()) return fail("会话当前没有活动窗口，请重新打开");
    if (entry.controllerID != attachment) return fail("该会话当前正在另一个窗口中操作");
    record = entry.record;
  }
  auto connection = sendHostLine(record, "");
  if (!connection) return fail(connection.error());
  auto bytes = encoding::base64StdDecode(data);
  if (!bytes) return fail(bytes.error());
  if (bytes->empty()) return {};
  return writeAll(connection->get(), *bytes, Context::background(), std::nullopt);
}

Status Sessions::resizeSession(std::string_view sessionId, std::uint16_t cols, std::uint16_t rows) {
  auto record = rawSession(sessionId);
  if (!record) return fail(record.error());
  auto connection = sendHostLine(*record, sprintf("RESIZE %d %d", cols, rows));
  if (!connection) return fail(connection.error());
  return {};
}

Result<Session> Sessions::stopSession(std::string_view sessionId) {
  Session noted;
  std::shared_ptr<platform::ChildProcess> child;
  {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) return fail("session not found");
    ManagedSession& entry = found->second;
    if (!entry.record.live()) {
      // Stopping a session that has ended is no error.
      if (entry.record.nativeSessionState == kNativePending) {
        settlePendingIdentity(entry.record);
        if (auto persisted = persistSessionsLocked(); !persisted) {
          log::warn("persist sessions failed", {{"sessionId", std::string(sessionId)}, {"error", persisted.error()}});
        }
      }
      return entry.record;
    }
    entry.record.status = kSessionStopping;
    // Every controlling stream of the session ends with its lease.
    clearController(entry);
    noted = entry.record;
    child = entry.child;
    if (auto persisted = persistSessionsLocked(); !persisted) {
      log::warn("persist sessions failed", {{"sessionId", std::string(sessionId)}, {"error", persisted.error()}});
    }
  }
  // A pending native identity gets one more attempt while the host and the
  // program still run.
  (void)resolveCandidateNativeSessionID(sessionId);

  // The host interrupts its program and ends the program's tree itself; a
  // host that is already gone makes this fail, which changes nothing.
  (void)sendHostLine(noted, "STOP");
  const auto pid = static_cast<pid_t>(noted.pid);
  if (!waitForHostEnd(child, pid)) {
    std::optional<SessionProcessHandle> handle;
    if (child && child->valid()) handle = SessionProcessHandle{child->pid(), child->pidfd()};
    if (auto stopped = stopSessionProcess(handle, pid, sessionId, version_); !stopped) {
      return fail(errorf(child ? "could not stop session process tree: %w"
                               : "could not stop recovered session process tree: %w",
                         stopped.error()));
    }
    if (hostAlive(child, pid)) {
      return fail(sprintf("session process %d is still running; it has not been marked stopped", noted.pid));
    }
  }
  finalizeNativeSessionIdentity(sessionId);

  Session record;
  {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) return fail("session disappeared while stopping");
    Session& stored = found->second.record;
    if (stored.live()) {
      stored.status = kSessionStopped;
      stored.pid = 0;
      stored.stoppedAt = now();
    }
    settlePendingIdentity(stored);
    if (auto persisted = persistSessionsLocked(); !persisted) {
      log::warn("persist sessions failed", {{"sessionId", std::string(sessionId)}, {"error", persisted.error()}});
    }
    record = stored;
  }
  if (const std::string_view agent = unicode::trimSpace(record.agentId); !agent.empty()) recovery_->queueRefresh(agent);
  return record;
}

}  // namespace orvane::taskdaemon
