#pragma once
// The page's agent inventory: the stored snapshots while they are younger
// than five minutes, else every catalog agent detected anew and merged into
// the stored list, which then keeps the result. After a failed detection the
// stored list of any age is answered when it reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/environment_records.h"

namespace orvane::desktop {

class TaskStore;

// What the inventory uses besides the daemon's state; empty members take
// the desktop's own (detection of every catalog agent, the system clock).
struct InventorySources {
  std::function<Result<std::vector<AgentSnapshot>>(std::string_view platformApiUrl,
                                                   const std::optional<std::string>& accessToken)>
      detect;
  // Milliseconds since 1970 (negative before).
  std::function<std::int64_t()> nowMillis;
};

// Whether a stored {"updatedAt": ...} value is fresh at `nowMillis`: its
// stamp a non-negative integer and the environment cache's five-minute rule
// (a stamp ahead of now is fresh).
bool storedValueFresh(const json::Value& stored, std::int64_t nowMillis);

Result<std::vector<AgentSnapshot>> agentStatus(TaskStore& store, std::string_view platformApiUrl,
                                               const std::optional<std::string>& accessToken, bool force,
                                               const InventorySources& sources = {});

}  // namespace orvane::desktop
