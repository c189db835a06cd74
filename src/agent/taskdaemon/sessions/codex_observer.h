#pragma once
// Learns a new Codex session's native identifier from the Codex app server.
// Codex announces every conversation it starts ("thread/started") on a local
// control socket: a WebSocket server on a Unix-domain socket. The observer
// introduces itself there and binds the announced thread to its session when
// the thread's directory points to that one pending Codex session alone.
//
// Use from the daemon: for each new session of the agent "codex", run on a
// worker of its own
//
//   LockedCodexSessionBinder binder(mu_, sessions_, [this] { (void)persistSessionsLocked(); });
//   observeCodexAppServerThread(daemonCtx, sessionId, binder);
//
// The observer takes the lock only inside the binder's two calls, never
// while it waits on the socket. It reports nothing: it ends at the first of
// the identity bound here (true), the session no longer pending (bound some
// other way, or not running), the end of its 30 s window, or `ctx` ending.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/net/websocket.h"
#include "agent/taskdaemon/sessions/session_entry.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

inline constexpr std::string_view kCodexAgentId = "codex";

// Sent as WebSocket text messages, byte for byte.
inline constexpr std::string_view kCodexInitializeRequest =
    R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"orvane-session-observer","title":"Orvane","version":"1"},"capabilities":{"experimentalApi":true}}})";
inline constexpr std::string_view kCodexInitializedNotification = R"({"method":"initialized"})";

// Whether a running session gets the app-server observer: only a Codex
// session this daemon started. One adopted after a restart could otherwise
// take a conversation started since, in some other session, for its own.
bool watchesCodexAppServer(std::string_view agentId, bool startedHere);

// <home>/.codex-cli/app-server-control/app-server-control.sock
std::filesystem::path codexControlSocketPath(const std::filesystem::path& home);

// What the observer reads of each message; other members are ignored.
struct CodexServerMessage {
  json::Value id;  // null when absent
  std::string method;
  std::string threadId;   // params.thread.id
  std::string threadCwd;  // params.thread.cwd
};
// Decodes as Go's json.Unmarshal would into the record: keys in any letter
// case, null as absent, a member of the wrong type fails the message.
Result<CodexServerMessage> decodeCodexServerMessage(std::string_view text);
// The answer to the initialize request: "id" is the JSON number written 1.
bool answersInitialize(const CodexServerMessage& message);

// The owner's side: the session records, behind the owner's lock.
class CodexSessionBinder {
 public:
  virtual ~CodexSessionBinder() = default;
  // The session exists, its agent is "codex", it is "running" and its
  // trimmed native identifier is empty.
  virtual bool codexSessionPending(std::string_view sessionId) = 0;
  // Makes the thread the session's confirmed native identifier when the
  // thread's directory is the session's and no other pending Codex session's,
  // and no Codex session holds that identifier yet. True when it bound.
  virtual bool bindCodexBroadcastID(std::string_view sessionId, std::string_view threadId,
                                    std::string_view threadDirectory) = 0;
};

// The binder's rules over the daemon's sessions; the caller holds the lock
// that guards them. A binding sets "confirmed" with resumability "unknown",
// clears the candidate and the baseline; the caller then persists.
bool codexSessionPendingLocked(const SessionMap& sessions, std::string_view sessionId);
bool bindCodexBroadcastIDLocked(SessionMap& sessions, std::string_view sessionId, std::string_view threadId,
                                std::string_view threadDirectory);

// The binder over sessions guarded by `mu`. `persistLocked` runs under the
// lock after each binding (its failure leaves the record in memory as set).
class LockedCodexSessionBinder final : public CodexSessionBinder {
 public:
  LockedCodexSessionBinder(std::mutex& mu, SessionMap& sessions, std::function<void()> persistLocked)
      : mu_(mu), sessions_(sessions), persistLocked_(std::move(persistLocked)) {}
  bool codexSessionPending(std::string_view sessionId) override;
  bool bindCodexBroadcastID(std::string_view sessionId, std::string_view threadId,
                            std::string_view threadDirectory) override;

 private:
  std::mutex& mu_;
  SessionMap& sessions_;
  std::function<void()> persistLocked_;
};

// Time limits; the defaults are the production ones, tests shorten them.
struct CodexObserverTimings {
  std::chrono::milliseconds window{30'000};           // from the observer's start
  std::chrono::milliseconds connectAttempt{2'000};    // socket and handshake
  std::chrono::milliseconds socketConnect{1'000};     // the socket alone
  std::chrono::milliseconds retryPause{250};          // between attempts
  std::chrono::milliseconds initializeWrite{3'000};
  std::chrono::milliseconds read{2'000};              // each read
  std::chrono::milliseconds initializedWrite{1'000};
  std::chrono::milliseconds closeHandshake{1'000};    // waiting for the close answer
};

// The control socket's WebSocket connection (the network layer's client).
using CodexConnection = net::WebSocket;

// Introduces the observer on the connection and waits for a thread that
// binds to the session; read time-outs are waited through while the session
// is pending and `window` is open. True when the session's identity was
// bound.
bool observeCodexNotifications(const Context& window, std::string_view sessionId, CodexConnection& connection,
                               CodexSessionBinder& sessions, const CodexObserverTimings& timings = {});

struct CodexObserverOptions {
  // Empty: codexControlSocketPath of the user's home folder.
  std::filesystem::path socketPath;
  CodexObserverTimings timings;
};

// The observer's worker body: connects again and again (pausing between
// attempts) while its window is open and the session is pending. True when
// it bound the session's identity.
bool observeCodexAppServerThread(const Context& ctx, std::string_view sessionId, CodexSessionBinder& sessions,
                                 const CodexObserverOptions& options = {});

}  // namespace orvane::taskdaemon
