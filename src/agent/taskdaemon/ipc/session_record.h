#pragma once
// Terminal sessions of the daemon: the session record that every session
// action answers and that state.db keeps, the start request and the data a
// client needs to reach a session host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"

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

// The working directory as sessions and native sessions are compared:
// trimmed, cleaned, absolute, letter case kept.
std::string directoryKey(std::string_view workingDirectory);

}  // namespace orvane::taskdaemon
