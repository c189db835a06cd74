#pragma once
// A job runner that plays a script instead of installing anything, for tests
// that drive install tasks through the daemon.
//
// The script is a JSON file whose path is in ORVANE_TEST_JOB_SCRIPT, read
// again at the start of every job. It maps an agent id (or "*" for every
// other agent) to what that agent's jobs do:
//   {"steps": [{"phase": "network", "message": "...", "delayMs": 100,
//               "gate": "/path"}, ...],  // after the report, waits for the delay
//                                        // and then until the gate file exists
//    "waitMs": 0,            // a last wait after the steps
//    "ignoreCancel": false,  // keep going when the task is cancelled
//    "callHook": false,      // call the before-install hook first, as installs do
//    "outcome": "completed" | "failed" | "reboot" | "throw",
//    "message": "...",       // the result's message (completed)
//    "error": "...",         // the job's error text (failed, reboot)
//    "recordJobTo": "/path"} // writes the job record it was given there
// Waits end early, with the context's error, when the task is cancelled.

#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::testing {

inline constexpr const char* kJobScriptVariable = "ORVANE_TEST_JOB_SCRIPT";

taskdaemon::Runner scriptedRunner();

}  // namespace orvane::testing
