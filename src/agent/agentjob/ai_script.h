#pragma once
// Runs one script that the platform service planned to recover from a
// failed action: no identity, digest or template parameters; hidden, once,
// in a private folder of its own, with the job's script environment. Its
// output only explains a failure; what it writes to its result file changes
// nothing.

#include <string_view>

#include "agent/agentjob/job_request.h"
#include "agent/agentjob/script_environment.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

// The caller has checked the plan: a known interpreter and a script that is
// not blank, at most 1 MiB and free of NUL bytes. The context's end ends the
// script's whole process tree. On success one record goes to `logger` (pass
// StructuredLogger::discard() for none).
Status runAIScript(const Context& ctx, std::string_view interpreter, std::string_view script, std::string_view proxyUrl,
                   const log::StructuredLogger& logger, const Request& request,
                   const ScriptHost& host = ScriptHost::current());

}  // namespace orvane::agentjob
