#pragma once
// The environment a lifecycle script runs with: the agent program's own
// environment with the search path merged anew, the program's own path as
// the downloader, the local install proxy, and the job's ORVANE_ variables;
// and the arguments of the permission profile the script is started for.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentjob/job_request.h"
#include "agent/platformclient/records.h"
#include "common/error.h"

namespace orvane::agentjob {

// What a script run takes from the agent program's own process. Read once
// per run (current()); tests build their own.
struct ScriptHost {
  // The agent program's environment block, "NAME=value" entries.
  std::vector<std::string> environment;
  // The running orvane-agent, whose download mode scripts call; empty when
  // it cannot be determined.
  std::string executable;
  // PATH of a fresh login of the user (the login shell's), which an earlier
  // install step may have changed through a profile file since the agent
  // program started; nullopt when it could not be read.
  std::optional<std::string> loginSearchPath;
  // Why the login environment could not be read; empty when it was.
  std::string loginEnvironmentFailure;
  // PATH of the machine's login environment (/etc/environment), which an
  // installer may have changed since the agent program started.
  std::string machineSearchPath;
  // Where the private folder of each run is made.
  std::filesystem::path tempRoot;
  // The agent program's own standard output (an app runtime's output goes
  // there too).
  std::function<void(std::string_view)> ownStdout;

  static ScriptHost current();
  // The variable's value in `environment`; nullopt when it is not set.
  std::optional<std::string> lookup(std::string_view name) const;
  std::string value(std::string_view name) const { return lookup(name).value_or(""); }
};

// Name to value; turned into environment entries by
// scriptEnvironmentWithMetadata.
using ScriptVariables = std::map<std::string, std::string>;

inline constexpr std::string_view kProxyUrlVariable = "ORVANE_PROXY_URL";
inline constexpr std::string_view kDownloaderVariable = "ORVANE_DOWNLOADER";

// The variables every script of a job gets (planned recovery scripts get
// these alone): the job's agent and operations, this platform, the
// versions and paths the agent program was given, the proxy, the working
// folder, the result file and the user-data flag.
ScriptVariables jobScriptVariables(const Request& request, const ScriptHost& host, std::string_view proxyUrl,
                                   std::string_view workDir, std::string_view resultFile);

// The block a script is started with: the host's environment with the
// merged search path, ORVANE_DOWNLOADER (when the executable is known),
// ORVANE_PROXY_URL (always, possibly empty), then every variable (an empty
// one clears an inherited entry but never adds one), and the four proxy
// variables when the proxy URL is not blank. Names match exactly.
std::vector<std::string> scriptEnvironmentWithMetadata(const ScriptHost& host, std::string_view proxyUrl,
                                                       const ScriptVariables& variables);

// The block with its PATH merged from the login search path (the host's
// own when that could not be read), the machine's and the block's.
std::vector<std::string> refreshScriptSearchPath(std::vector<std::string> environment, const ScriptHost& host);
// PATH := the elements of `userPath`, then `systemPath`, then the block's
// PATH, each trimmed, blanks and repeats dropped (a repeat is the same
// folder with or without trailing separators), at the place of the block's
// PATH entry or appended.
std::vector<std::string> mergeScriptSearchPath(std::vector<std::string> environment, std::string_view userPath,
                                               std::string_view systemPath);

// Exports the job's result variables: "ORVANE_RESULT_<name>=<value>" for
// each name of the result form, replacing an entry of that name.
void exportResultVariables(std::vector<std::string>& environment, const ResultVars* resultVars);

// The arguments of the permission profile ORVANE_PERMISSION_PROFILE names
// (none for an empty name or "default") in `permissions`, a document whose
// runtime.permissionProfiles maps profile names to argument lists; other
// members are ignored.
Result<std::vector<std::string>> runtimePermissionArgs(const platformclient::RawJson& permissions,
                                                       const ScriptVariables& variables);

// Sets NAME=value in place of the first entry of that name, or appends it.
void setEnvironmentEntry(std::vector<std::string>& environment, std::string_view name, std::string_view value);

}  // namespace orvane::agentjob
