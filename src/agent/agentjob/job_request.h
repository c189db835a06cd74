#pragma once
// The records that travel with one agent job: the request that the task
// daemon or the job mode hands to the job runner, which the workflow and the
// script runners read and fill, the result the runner gives back, and the
// error of a job that can only go on after the system restarts.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::agentjob {

// Result variables of a job's lifecycle scripts, name to value.
using ResultVars = std::map<std::string, std::string>;

struct Request {
  std::string apiUrl;
  std::string agentId;
  // "install", "upgrade" or "uninstall", compared exactly.
  std::string operation;
  // The operation of the workflow action now running (in memory only);
  // empty when the job starts.
  std::string actionOperation;
  std::string traceId;
  // Trimmed, the bearer token of the job's platform calls.
  std::string accessToken;
  std::string accountId;
  std::string deviceId;
  // In memory only. Shared by every script of the job and by every copy of
  // the request, so that what one script reports reaches the scripts after
  // it; without a map nothing is collected.
  std::shared_ptr<ResultVars> resultVars;
  bool removeUserData = false;
  // Called with each phase the job reaches and its message.
  std::function<void(std::string_view phase, std::string_view message)> progress;
  // Called by an install before it changes anything; its error stops the job.
  std::function<Status(const Context&)> beforeInstall;
};

// The JSON record: apiUrl, agentId and operation always, the rest when set.
json::Value toJson(const Request& job);
// Lenient as the protocol reads records (keys in any letter case, unknown
// keys ignored); a member of the wrong type fails with the decoder's text.
Result<Request> decodeJobRequest(const json::Value& value);

namespace jobstatus {
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view installed = "installed";
inline constexpr std::string_view uninstalled = "uninstalled";
}  // namespace jobstatus

// The outcome of one job, as the job mode prints it.
struct JobResult {
  std::string agentId;
  std::string operation;
  // "failed" until the job succeeds.
  std::string status{jobstatus::failed};
  // Set only when the job succeeded.
  std::string message;
  // The install or upgrade can only go on after the system restarts.
  bool requiresReboot = false;
};

json::Value toJson(const JobResult& result);

// The job runner's error for a job that can only go on after the system
// restarts; one value, recognised anywhere in an error's chain (Error::is).
const Error& errRestartRequired();

}  // namespace orvane::agentjob
