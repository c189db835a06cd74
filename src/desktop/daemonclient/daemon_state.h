#pragma once
// Plain access to the daemon's key-value state and to the log of an install,
// upgrade or uninstall task, and the forced replacement of the daemon. Each
// first ensures that a daemon answers; their error texts pass unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/command_replies.h"

namespace orvane::desktop {

class TaskStore;

// Stored values may come wrapped as {"key": <key>, "value": X}; at most
// this many such envelopes are taken off.
inline constexpr int kStateEnvelopeLimit = 4;

// The value stored under `key` (envelopes of that key taken off); none when
// nothing (or null) is stored.
Result<std::optional<json::Value>> readDaemonState(TaskStore& store, std::string_view key);
Status writeDaemonState(TaskStore& store, std::string_view key, const json::Value& value);
// The task's log text, empty when the daemon sends none.
Result<std::string> readTaskLog(TaskStore& store, std::string_view taskId);

// Takes up to kStateEnvelopeLimit envelopes of `key` off `value`.
json::Value unwrapStateEnvelopes(json::Value value, std::string_view key);

// Ends the own daemon child, stops the folder's daemon, refuses ("本机服务
// 未能停止，请重试") while one still runs, then ensures a new one and answers
// both versions. Never sends the daemon's "shutdown".
Result<LocalRuntimeVersions> forceRestartTaskDaemon(TaskStore& store);

}  // namespace orvane::desktop
