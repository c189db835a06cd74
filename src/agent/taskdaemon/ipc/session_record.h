#pragma once
// Terminal sessions of the daemon: the session record that every session
// action answers and that state.db keeps, the start request, the daemon's
// in-memory entry and the data a client needs to reach a session host.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/taskdaemon/launcher/runtime_paths.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::localstore {
class Store;
struct SessionRow;
}  // namespace orvane::localstore

namespace orvane::platform {
class ChildProcess;
}

namespace orvane::taskdaemon {

// Session status values; "running" and "stopping" count as live.
inline constexpr std::string_view kSessionRunning = "running";
inline constexpr std::string_view kSessionStopping = "stopping";
inline constexpr std::string_view kSessionStopped = "stopped";
inline constexpr std::string_view kSessionExited = "exited";
inline constexpr std::string_view kSessionFailed = "failed";
inline constexpr std::string_view kSessionInterrupted = "interrupted";

// Native identity and resumability values.
inline constexpr std::string_view kNativePending = "pending";
inline constexpr std::string_view kNativeConfirmed = "confirmed";
inline constexpr std::string_view kNativeUnavailable = "unavailable";
inline constexpr std::string_view kResumabilityUnknown = "unknown";
inline constexpr std::string_view kResumable = "resumable";
inline constexpr std::string_view kNotResumable = "not-resumable";

struct Session {
  std::string sessionId;
  std::string agentId;
  std::string agentVersion;
  std::string name;
  bool nameCustomized = false;
  std::string workingDirectory;
  std::string accountId;
  std::string deviceId;
  std::string permissionProfile;
  bool resumeSupported = false;
  std::string resumeMode;
  std::optional<json::Value> nativeSessionProfile;  // raw JSON, kept as it came
  std::string status;
  std::int64_t pid = 0;
  std::string candidateNativeSessionId;
  std::string nativeSessionId;
  std::string nativeSessionState;
  std::string resumabilityState;
  std::string nativeSessionObservationStartedAt;
  std::vector<std::string> nativeSessionBaseline;
  std::string endpoint;
  std::string token;
  std::string startedAt;
  std::string lastOpenedAt;
  std::string stoppedAt;
  std::string logPath;
  // Filled only in answers (the control lease); never stored.
  bool attached = false;
  std::string attachmentKind;

  bool live() const { return status == kSessionRunning || status == kSessionStopping; }
};

json::Value toJson(const Session& session);
Result<Session> decodeSession(const json::Value& value);

struct SessionSpec {
  std::string sessionId;
  std::string agentId;
  std::string agentVersion;
  std::string name;
  bool nameCustomized = false;
  std::string workingDirectory;
  std::string workerPath;
  std::string program;
  std::vector<std::string> args;
  // In the order the request gave them.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> removeEnv;
  std::string accountId;
  std::string deviceId;
  std::string permissionProfile;
  bool resumeSupported = false;
  std::string resumeMode;
  std::optional<json::Value> nativeSessionProfile;
  std::string candidateNativeSessionId;
  std::string nativeSessionId;
  std::string runtimeCachePath;  // accepted, not used
  std::string logPath;           // accepted, not used
};

json::Value toJson(const SessionSpec& spec);
// Go's decoding rules: keys in any letter case, unknown keys ignored, null
// as absent; a member of the wrong type fails with the decoder's text.
Result<SessionSpec> decodeSessionSpec(const json::Value& value);

// What a client needs to speak to a session host directly.
struct AttachInfo {
  std::string endpoint;
  std::string token;
};
json::Value toJson(const AttachInfo& info);

// The daemon's entry of one session, guarded by the Server lock.
struct managedSession {
  Session record;
  // The session host when this daemon started it (or adopted it alive).
  // Only the session's waiter reaps it; others use its pidfd.
  std::shared_ptr<platform::ChildProcess> child;
  // Recent terminal output kept for native identifier capture.
  std::string idTail;
  // The control lease; never persisted. No deadline: it does not expire.
  std::string controllerID;
  std::string controllerKind;
  std::optional<std::chrono::steady_clock::time_point> controllerDeadline;
};

// How the daemon starts session hosts.
struct SessionSettings {
  // How long a started host has to write its hello line.
  std::chrono::milliseconds hostHelloTimeout = std::chrono::seconds(15);
  // The daemon executable and the host beside it; empty: this process's.
  std::function<TrustedRuntimePaths()> runtimePaths;
  // The clock of the control leases; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> leaseClock;
};

// Canonical forms equal. Paths compare by their bytes, as the file system
// does.
bool sameRuntimePath(const std::filesystem::path& a, const std::filesystem::path& b);

// 24 random bytes as URL-safe base64 without padding (32 characters).
Result<std::string> randomSessionToken();

// The working directory as sessions and native sessions are compared:
// trimmed, cleaned, absolute, lower case.
std::string directoryKey(std::string_view workingDirectory);

// The state.db row of a session. The token is stored sealed with the route
// credential key; the answer view members are left out.
Result<localstore::SessionRow> sessionRow(const localstore::Store& store, const Session& session);
// The record of a stored payload, the token opened again (a token stored in
// the clear reads as it is).
Result<Session> sessionFromPayload(const localstore::Store& store, std::string_view sessionId,
                                   std::string_view payload);

}  // namespace orvane::taskdaemon
