#pragma once
// A profile runtime for tests: the cache file is a small JSON record that
// names, per operation, the command to run in place of a published
// workflow:
//   {"schemaVersion":1,"agentId":"<agent>","workflows":[
//     {"operation":"start","command":["bash","-c","..."]}]}
// A plan on standard input is {"runnerKind":"workflow","workflow":{...}}
// with a "command" and/or the detection "results" {"STATUS","COMMAND_PATH",
// "VERSION"}. The command inherits the standard streams; a non-zero exit
// status fails the run. Every run logs a start and an end record.

#include "agent/cli/profile_mode.h"

namespace orvane::testing {

const cli::ProfileRuntime& commandProfileRuntime();

}  // namespace orvane::testing
