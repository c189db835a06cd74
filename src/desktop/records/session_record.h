#pragma once
// The desktop's record of one terminal session and the session list's
// cursor, with their JSON forms. What the members mean belongs to the
// session code; this is how they cross into files and to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/record_table.h"

namespace orvane::desktop {

// The two state texts' defaults, for a record that does not say.
inline std::string defaultNativeSessionState() { return "unavailable"; }
inline std::string defaultResumabilityState() { return "unknown"; }

// The text back when it is one of the known values ("pending", "confirmed",
// "unavailable" / "unknown", "resumable", "not-resumable"), compared byte
// for byte; nothing otherwise.
std::optional<std::string> knownNativeSessionState(const std::optional<std::string>& state);
std::optional<std::string> knownResumabilityState(const std::optional<std::string>& state);

struct SessionRecord {
  std::string sessionId;
  std::string sessionName;
  bool nameCustomized = false;
  std::optional<std::string> accountId;
  std::optional<std::string> deviceId;
  std::string agentId;
  std::string workingDirectory;
  std::string permissionProfile;
  std::optional<std::uint32_t> processId;
  std::string startedAt;
  std::optional<std::string> lastOpenedAt;
  std::optional<std::string> stoppedAt;
  std::string status;
  std::optional<std::string> logPath;
  std::optional<std::string> nativeSessionId;
  std::string nativeSessionState = defaultNativeSessionState();
  std::string resumabilityState = defaultResumabilityState();
  bool resumeSupported = false;
  std::optional<std::string> resumeMode;
  bool attached = false;
  std::optional<std::string> attachmentKind;
  bool operator==(const SessionRecord&) const = default;
};

// Where a page of the session list continues: a record's activity time in
// milliseconds and its id.
struct SessionPageCursor {
  std::int64_t timestamp = 0;
  std::string sessionId;
  bool operator==(const SessionPageCursor&) const = default;
};

namespace records {

inline constexpr auto kSessionRecord = json::record<SessionRecord>(
    "SessionRecord",
    field("sessionId", &SessionRecord::sessionId, kRequired),
    field("sessionName", &SessionRecord::sessionName, kRequired),
    field("nameCustomized", &SessionRecord::nameCustomized),
    field("accountId", &SessionRecord::accountId),
    field("deviceId", &SessionRecord::deviceId),
    field("agentId", &SessionRecord::agentId, kRequired),
    field("workingDirectory", &SessionRecord::workingDirectory, kRequired),
    field("permissionProfile", &SessionRecord::permissionProfile, kRequired),
    field("processId", &SessionRecord::processId),
    field("startedAt", &SessionRecord::startedAt, kRequired),
    field("lastOpenedAt", &SessionRecord::lastOpenedAt),
    field("stoppedAt", &SessionRecord::stoppedAt),
    field("status", &SessionRecord::status, kRequired),
    field("logPath", &SessionRecord::logPath),
    field("nativeSessionId", &SessionRecord::nativeSessionId),
    field("nativeSessionState", &SessionRecord::nativeSessionState),
    field("resumabilityState", &SessionRecord::resumabilityState),
    field("resumeSupported", &SessionRecord::resumeSupported),
    field("resumeMode", &SessionRecord::resumeMode),
    field("attached", &SessionRecord::attached),
    field("attachmentKind", &SessionRecord::attachmentKind))
    // The array form holds at least the first 14 values, logPath included.
    .withLeastElements(14);

inline constexpr auto kSessionPageCursor = json::record<SessionPageCursor>(
    "SessionPageCursor",
    field("timestamp", &SessionPageCursor::timestamp, kRequired),
    field("sessionId", &SessionPageCursor::sessionId, kRequired));

}  // namespace records

// The legacy list file: one JSON array of records; nothing partial.
Result<std::vector<SessionRecord>> decodeSessionRecords(std::string_view text);

// The direct form: all 21 keys in order, absent values null.
std::string writeSessionRecord(const SessionRecord& record);
std::string writeSessionRecords(const std::vector<SessionRecord>& records);
// The generic-value form (keys in byte order once written).
json::Value sessionRecordValue(const SessionRecord& record);

// The cursor's JSON (before its base64 step): {"timestamp":...,"sessionId":...}.
Result<SessionPageCursor> decodeSessionPageCursor(std::string_view text);
std::string writeSessionPageCursor(const SessionPageCursor& cursor);

}  // namespace orvane::desktop
