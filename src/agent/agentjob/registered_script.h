#pragma once
// Runs one published lifecycle script for one attempt of a workflow method:
// checks it, fills in its template parameters, writes it to a private
// folder, starts it under its interpreter with the lifecycle environment
// (hidden with its output logged and captured, or in the agent program's
// own terminal for the operations that start or resume a session), reads
// back the result file, and turns the outcome into the error text the
// workflow runner reports.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentjob/job_request.h"
#include "agent/agentjob/script_environment.h"
#include "agent/platformclient/records.h"
#include "agent/scriptparams/scriptparams.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

struct RegisteredScriptRun {
  Status result;
  // The script's digest as published, once its profile was decoded.
  std::string sha256;
};

// `profile` is a method's execution profile: `config` holds {"script": the
// published script}, `permissions` the permissions document. The context
// carries the attempt's time limit and the job's cancellation; when it ends
// the script's whole process tree is ended. `proxyUrl` is the local install
// proxy's, or empty. What the script reports in its result file is added to
// the request's result variables, which every script of the job gets as
// ORVANE_RESULT_ variables. A reboot marker gives errRestartRequired()
// (joined with the script's failure, if any).
RegisteredScriptRun runRegisteredScript(const Context& ctx, std::string_view proxyUrl,
                                        const log::StructuredLogger& logger, const Request& request,
                                        const platformclient::RuntimeExecutionPlan& profile,
                                        const ScriptHost& host = ScriptHost::current());

// The template values of a script: ORVANE_WORK_DIR, ORVANE_NATIVE_SESSION_ID
// and ORVANE_RUNTIME_PORT when their variable is not empty, and always
// ORVANE_PERMISSION_ARGS.
Result<std::map<std::string, scriptparams::Value>> scriptParameterValues(
    const ScriptVariables& variables, const std::vector<std::string>& permissionArgs);

}  // namespace orvane::agentjob
