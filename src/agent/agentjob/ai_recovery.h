#pragma once
// The recovery of a failed workflow action planned by the platform service,
// turn by turn: the service sees the failure, the environment and the
// configuration, answers with a short plan of scripts, the scripts run here,
// their outcome goes back, and the next answer follows until the service
// says the problem is solved ("completed") or not ("failed"). The job's
// context bounds the whole conversation.

#include <string_view>
#include <vector>

#include "agent/agentjob/job_request.h"
#include "agent/agentjob/workflow_run.h"
#include "agent/platformclient/records.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

// Not attempted (handled false, the failure unchanged) unless the action has
// aiEnabled and the request an access token, a device identifier and a
// platform address. Otherwise handled, with no error when the service ended
// with "completed" and else the failure joined with what went wrong.
ActionRecovery runAIActionRecovery(const Context& ctx, std::string_view proxyUrl,
                                   const platformclient::RawJson& config, const Error& failure, const Request& request,
                                   const platformclient::RuntimeAction& action,
                                   const std::vector<platformclient::DiagnosticEvent>& events,
                                   const log::StructuredLogger& logger);

// What one planned turn ran: a step result per script that ran, and the
// error that stopped the plan.
struct RecoveryTurn {
  json::Value steps = json::Value::array();
  Status outcome;
};

// Runs one plan (the service's `result` document) with runAIScript.
RecoveryTurn executeAIRecoveryPlan(const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                                   const Request& request, const json::Value& plan);

}  // namespace orvane::agentjob
