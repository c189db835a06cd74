#pragma once
// The last step of a session start: the daemon's identity, the session host
// beside its executable, the agent's runtime cache, and the start request
// (the daemon's SessionSpec) sent with "session_start". The daemon's session
// host then runs the agent program's profile mode for the session.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/command_replies.h"
#include "desktop/agents/runtime_profiles.h"

namespace orvane::desktop {

class TaskStore;
struct SessionNeighbours;

// What the start settled for one launch.
struct SessionLaunch {
  std::string agentId;
  std::optional<std::string> accountId;
  std::optional<std::string> deviceId;
  std::string sessionId;
  std::string sessionName;
  // The page gave a name of its own.
  bool nameCustomized = false;
  std::string workingDirectory;
  std::string permissionProfile;
  // "start" or "resume".
  std::string operation;
  std::optional<std::string> nativeSessionId;
  AgentRuntimeProfile profile;
};

// What the launch found on the way: the daemon's program and session host,
// the runtime cache, the installed version and the session's search path.
struct LaunchPlaces {
  std::string program;
  std::string workerPath;
  std::string cachePath;
  std::optional<std::string> agentVersion;
  std::vector<std::string> searchPath;
  // The session's LANG (hostSessionLocale()).
  std::string locale = "en_US.UTF-8";
};

// The 25 names the session host removes from the agent's environment.
const std::vector<std::string>& sessionRemovedEnvironment();

// The tool folders, then each search path list (the login PATH, then the
// desktop's own) split at ":", empty entries and entries that are not UTF-8
// dropped, each folder kept once (first wins; paths compare exactly, as the
// file system does).
std::vector<std::string> sessionSearchPath(const std::vector<std::string>& toolDirs,
                                           std::initializer_list<std::string_view> pathLists);
// PATH of a fresh login of the user, which an install may have changed since
// the desktop started; empty (and the reason logged) when it cannot be read.
std::string sessionLoginSearchPath(TaskStore& tasks);

// The SessionSpec, every key present and the keys in sorted order.
json::Value sessionStartSpec(const SessionLaunch& launch, const LaunchPlaces& places);

// "info", the checks, then "session_start"; the daemon's session object, or
// the text for the user (failures recorded as the launch's own).
Result<json::Value> launchNativeSession(TaskStore& tasks, const SessionNeighbours& neighbours,
                                        const SessionLaunch& launch);

// The desktop's version and the daemon's ("info"), null when no daemon
// answers with one. Never fails.
LocalRuntimeVersions localRuntimeVersions(TaskStore& tasks);

}  // namespace orvane::desktop
