#pragma once
// Daemon requests: every one runs the agent program once in its task mode,
// which sends the request over the daemon's socket and prints the reply.
//
//   auto reply = runTaskHelper(store, endpoint, "state_get", {}, json::Value{{"key", "k"}});

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/daemon_records.h"

namespace orvane::desktop {

class TaskStore;

// 20 s for "cancel" and "session_stop", 70 s for the five routing actions
// that prepare, verify, commit or refresh and for "api_catalog_refresh",
// 8 s for every other action (exact texts).
std::chrono::milliseconds taskActionLimit(std::string_view action);

// The task mode's arguments after the program, and what goes to its
// standard input (none: the null device). The key travels only as its own
// argument after "--key" ("state_get", "state_put" with a text "key"); a
// payload, token or key never appears elsewhere on the command line.
struct TaskInvocation {
  std::vector<std::string> args;
  std::optional<std::string> input;
};
TaskInvocation taskInvocation(std::string_view endpoint, std::string_view action,
                              const std::optional<std::string>& taskId, const std::optional<json::Value>& payload);

// One request; a reply with ok true, or the error text for the user: a
// refusal (a reply with ok false, which the task mode prints before it exits
// 1) answers the daemon's own text unchanged. Every failure (ok false
// included) first forgets the ready daemon of `endpoint` and writes one
// "daemon-ipc" record to the client diagnostics.
Result<DaemonResponse> runTaskHelper(TaskStore& store, std::string_view endpoint, std::string_view action,
                                     const std::optional<std::string>& taskId = std::nullopt,
                                     const std::optional<json::Value>& payload = std::nullopt);

}  // namespace orvane::desktop
