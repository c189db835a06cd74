#pragma once
// The job runner's request as the daemon hands it over: the JSON members of
// the job record and the two hooks that exist only in memory.

#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

struct JobRequest {
  std::string apiUrl;
  std::string agentId;
  std::string operation;
  std::string traceId;
  std::string accessToken;
  std::string accountId;
  std::string deviceId;
  bool removeUserData = false;
  // Called with each phase the job reaches and its message.
  std::function<void(std::string_view phase, std::string_view message)> progress;
  // Called by an install before it changes anything; its error stops the job.
  std::function<Status(const Context&)> beforeInstall;
};

// The JSON record: apiUrl, agentId and operation always, the rest when set.
json::Value toJson(const JobRequest& job);
// Lenient as the protocol reads records (keys in any letter case, unknown
// keys ignored); a member of the wrong type fails with the decoder's text.
Result<JobRequest> decodeJobRequest(const json::Value& value);

// The job runner's error for a job that can only go on after the system
// restarts; recognised anywhere in an error's chain (Error::is).
const Error& errRestartRequired();

}  // namespace orvane::taskdaemon
