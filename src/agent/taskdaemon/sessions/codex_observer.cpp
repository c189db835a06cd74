#include "agent/taskdaemon/sessions/codex_observer.h"

#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/folders.h"

namespace orvane::taskdaemon {

namespace {

constexpr std::string_view kThreadStarted = "thread/started";

// The message as it arrives; the observer keeps it flat.
struct WireThread {
  std::string id;
  std::string cwd;
};
struct WireParams {
  WireThread thread;
};
struct WireMessage {
  json::Value id;
  std::string method;
  WireParams params;
};

constexpr auto kWireThreadRecord = json::record<WireThread>(
    "codexServerThread", json::field("id", &WireThread::id), json::field("cwd", &WireThread::cwd));
constexpr auto kWireParamsRecord =
    json::record<WireParams>("codexServerParams", json::field("thread", &WireParams::thread, kWireThreadRecord));
constexpr auto kWireMessageRecord = json::record<WireMessage>(
    "codexServerMessage",
    json::field("id", &WireMessage::id),
    json::field("method", &WireMessage::method),
    json::field("params", &WireMessage::params, kWireParamsRecord));

bool sameRecoveryDirectory(std::string_view directory, const std::string& key) {
  return !key.empty() && directoryKey(directory) == key;
}

// Running, of "codex" and still without a native identifier.
bool waitingCodexSession(const Session& session) {
  return session.agentId == kCodexAgentId && session.status == kSessionRunning &&
         unicode::trimSpace(session.nativeSessionId).empty();
}

}  // namespace

bool watchesCodexAppServer(std::string_view agentId, bool startedHere) { return startedHere && agentId == kCodexAgentId; }

std::filesystem::path codexControlSocketPath(const std::filesystem::path& home) {
  return home / ".codex-cli" / "app-server-control" / "app-server-control.sock";
}

Result<CodexServerMessage> decodeCodexServerMessage(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  auto wire = json::read(kWireMessageRecord, *value);
  if (!wire) return fail(wire.error());
  return CodexServerMessage{std::move(wire->id), std::move(wire->method), std::move(wire->params.thread.id),
                            std::move(wire->params.thread.cwd)};
}

bool answersInitialize(const CodexServerMessage& message) {
  // An integer-typed 1 is exactly the text "1": a fraction or an exponent
  // would have made it a float.
  return message.id.is_number_integer() && message.id == 1;
}

bool codexSessionPendingLocked(const SessionMap& sessions, std::string_view sessionId) {
  const auto it = sessions.find(sessionId);
  return it != sessions.end() && waitingCodexSession(it->second.record);
}

bool bindCodexBroadcastIDLocked(SessionMap& sessions, std::string_view sessionId, std::string_view threadId,
                                std::string_view threadDirectory) {
  const std::string_view id = unicode::trimSpace(threadId);
  const std::string_view directory = unicode::trimSpace(threadDirectory);
  if (id.empty() || directory.empty()) return false;
  const std::string key = directoryKey(directory);
  const auto waitingHere = [&key](const Session& session) {
    return waitingCodexSession(session) && sameRecoveryDirectory(session.workingDirectory, key);
  };

  const auto it = sessions.find(sessionId);
  if (it == sessions.end() || !waitingHere(it->second.record)) return false;
  for (const auto& [otherId, other] : sessions) {
    // Two sessions waiting in one directory: the thread could be either's.
    if (otherId != sessionId && waitingHere(other.record)) return false;
    if (other.record.agentId == kCodexAgentId && other.record.nativeSessionId == id) return false;
  }

  Session& record = it->second.record;
  record.nativeSessionId = std::string(id);
  record.candidateNativeSessionId.clear();
  record.nativeSessionState = std::string(kNativeConfirmed);
  record.resumabilityState = std::string(kResumabilityUnknown);
  record.nativeSessionBaseline.clear();
  return true;
}

bool LockedCodexSessionBinder::codexSessionPending(std::string_view sessionId) {
  const std::lock_guard lock(mu_);
  return codexSessionPendingLocked(sessions_, sessionId);
}

bool LockedCodexSessionBinder::bindCodexBroadcastID(std::string_view sessionId, std::string_view threadId,
                                                    std::string_view threadDirectory) {
  const std::lock_guard lock(mu_);
  if (!bindCodexBroadcastIDLocked(sessions_, sessionId, threadId, threadDirectory)) return false;
  if (persistLocked_) persistLocked_();
  return true;
}

bool observeCodexNotifications(const Context& window, std::string_view sessionId, CodexConnection& connection,
                               CodexSessionBinder& sessions, const CodexObserverTimings& timings) {
  if (!connection.send(kCodexInitializeRequest, timings.initializeWrite)) return false;
  while (!window.done()) {
    auto text = connection.read(timings.read);
    if (!text) return false;
    if (!*text) {
      if (sessions.codexSessionPending(sessionId)) continue;
      return false;
    }
    const auto message = decodeCodexServerMessage(**text);
    if (!message) continue;
    if (answersInitialize(*message)) {
      if (!connection.send(kCodexInitializedNotification, timings.initializedWrite)) return false;
      continue;
    }
    if (message->method == kThreadStarted &&
        sessions.bindCodexBroadcastID(sessionId, message->threadId, message->threadCwd))
      return true;
  }
  return false;
}

bool observeCodexAppServerThread(const Context& ctx, std::string_view sessionId, CodexSessionBinder& sessions,
                                 const CodexObserverOptions& options) {
  std::filesystem::path socketPath = options.socketPath;
  if (socketPath.empty()) {
    const std::string home = platform::homeDir().string();
    if (unicode::trimSpace(home).empty()) return false;
    socketPath = codexControlSocketPath(home);
  }
  const CodexObserverTimings& timings = options.timings;
  const Context window = Context::withTimeout(ctx, timings.window);
  // "ws://localhost/" on the socket, without subprotocol or extra headers.
  net::WebSocketDial dial;
  dial.unixSocket = socketPath;
  dial.connectLimit = timings.socketConnect;
  dial.totalLimit = timings.connectAttempt;
  while (!window.done() && sessions.codexSessionPending(sessionId)) {
    // I/O follows the owner's context, not the window, so that a connection
    // open when the window ends still closes with its close handshake.
    if (auto connection = net::dialWebSocket(ctx, dial)) {
      const bool bound = observeCodexNotifications(window, sessionId, **connection, sessions, timings);
      (*connection)->close(bound ? "session identity received" : "observer ended", timings.closeHandshake);
      if (bound) return true;
    }
    if (window.waitFor(timings.retryPause)) break;
  }
  return false;
}

}  // namespace orvane::taskdaemon
