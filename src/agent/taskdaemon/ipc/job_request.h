#pragma once
// The job runner's request as the daemon hands it over: the job chain's own
// record, under the name the daemon gives it.

#include "agent/agentjob/job_request.h"

namespace orvane::taskdaemon {

using JobRequest = agentjob::Request;
using agentjob::decodeJobRequest;
using agentjob::toJson;
using agentjob::errRestartRequired;

}  // namespace orvane::taskdaemon
