#pragma once
// Runs one published workflow: its steps in list order, each step's action
// through its usable methods in published order with retries and time
// limits, a failed action handed to the platform-planned recovery when the
// workflow allows it, and each step's own rule on whether a failure ends the
// run. Also the profile mode's entry for one lifecycle operation, which
// prints the detection result of "detect".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentjob/job_request.h"
#include "agent/platformclient/records.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

// What the recovery of a failed action gave: `handled` false means it was
// not attempted and `outcome` is the failure unchanged.
struct ActionRecovery {
  bool handled = false;
  Status outcome;
};

// The two runners a workflow calls out to; tests put their own in.
struct WorkflowRunners {
  // One attempt of a method: its execution profile's script.
  std::function<Status(const Context& attempt, std::string_view proxyUrl, const log::StructuredLogger& logger,
                       const Request& request, const platformclient::RuntimeExecutionPlan& profile)>
      script;
  // The recovery of an action whose every method failed.
  std::function<ActionRecovery(const Context& step, std::string_view proxyUrl, const platformclient::RawJson& config,
                               const Error& failure, const Request& request,
                               const platformclient::RuntimeAction& action,
                               const std::vector<platformclient::RuntimeScript>& scripts,
                               const log::StructuredLogger& logger)>
      recovery;

  // Published scripts and the platform's action recovery.
  static WorkflowRunners standard();
};

// The operation an action stands for: the last dotted segment of its key
// when it is one of the lifecycle words, else the job's own operation.
std::string actionOperation(std::string_view actionKey, std::string_view jobOperation);

// A method can be tried when its scriptId is not blank and names one of the
// plan's scripts exactly.
bool workflowScriptAvailable(const platformclient::RuntimeActionMethod& method,
                             const std::vector<platformclient::RuntimeScript>& scripts);

// The single-script plan one attempt of a method runs: the plan's `config`
// as its permissions document, {"script": <the published script>} as its
// configuration.
Result<platformclient::RuntimeExecutionPlan> workflowMethodProfile(const platformclient::RuntimeActionMethod& method,
                                                                   const platformclient::RuntimeExecutionPlan& plan,
                                                                   std::string_view operation);

// Runs the plan's workflow for the request. The script results land in the
// request's result variables. A negative retry count counts as none.
Status runWorkflowPlan(const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                       const Request& request, const platformclient::RuntimeExecutionPlan& plan,
                       const WorkflowRunners& runners = WorkflowRunners::standard());

// One lifecycle operation of the profile mode (no platform calls, no
// recovery). For "detect" (any letter case) the detection result as one
// JSON line ({"status","path","version"}); otherwise empty.
Result<std::string> runRuntimePlan(const Context& ctx, std::string_view agentId, std::string_view operation,
                                   std::string_view proxyUrl, const log::StructuredLogger& logger,
                                   const platformclient::RuntimeExecutionPlan& plan,
                                   const WorkflowRunners& runners = WorkflowRunners::standard());

}  // namespace orvane::agentjob
