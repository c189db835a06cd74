#pragma once
// Starting, stopping and restarting agents that do not run as terminal
// sessions: an app agent through one lifecycle operation of its workflow
// (the profile mode as a short-lived child), a managed service as a
// long-lived app runtime of the daemon, waited for until its loopback
// address is known and then opened in the default browser.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"
#include "desktop/records/command_replies.h"

namespace orvane::desktop {

class TaskStore;
struct AgentRuntimeProfile;

// The line of a managed service's output that names its address.
inline constexpr std::string_view kRuntimeUrlPattern = R"((?m)^dsh web:\s+(https?://\S+))";
inline constexpr int kRuntimeWaitSeconds = 180;

// How the readiness wait passes time; empty members take the steady clock
// and a real sleep.
struct RuntimeWait {
  std::chrono::milliseconds limit{185000};
  std::chrono::milliseconds pollPause{250};
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// "launchApp", "stopApp", "restartApp" (or another word) of an app agent:
// the profile helper under 60 s with ORVANE_AGENT_VERSION set to the
// installed version ("" without one). Fails with "{}操作失败：{}".
Result<AgentTaskReply> runAppOperation(TaskStore& store, const AgentActionRequest& request, std::string_view operation,
                                       const AgentRuntimeProfile& profile);

// The daemon's RuntimeSpec for the managed service.
json::Value managedRuntimeSpec(const AgentActionRequest& request, const std::string& program,
                               const std::string& cachePath);

// Starts the managed service through the daemon, waits until it is ready,
// opens its address and answers it as the launch address.
Result<AgentTaskReply> launchManagedRuntime(TaskStore& store, const AgentActionRequest& request,
                                            const AgentRuntimeProfile& profile, const RuntimeWait& wait = {});

// Stops the managed service; a runtime the daemon does not know counts as
// stopped.
Result<AgentTaskReply> stopManagedRuntime(TaskStore& store, std::string_view agentId);

}  // namespace orvane::desktop
