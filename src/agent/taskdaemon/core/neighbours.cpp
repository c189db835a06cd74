#include "agent/taskdaemon/core/neighbours.h"

#include "common/gofmt.h"

namespace orvane::taskdaemon {

Error notAvailable(std::string_view what) { return Error(sprintf("%s is not available yet", what)); }

Runner unavailableRunner() {
  return [](const Context&, const JobRequest&, const log::StructuredLogger&) {
    return JobOutcome{json::Value::object(), notAvailable("the Agent job runner")};
  };
}

}  // namespace orvane::taskdaemon
