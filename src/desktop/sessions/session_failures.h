#pragma once
// The terminal commands record their own failures in the client
// diagnostics (no agent id; the session where one is known) and answer the
// page with the underlying text.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

class TaskStore;

struct SessionFailureKind {
  std::string_view operation;
  std::string_view errorClass;
  std::string_view stage;
  std::string_view message;
};

// Records `failure` as the detail and hands it back, for `return fail(...)`.
Error recordSessionFailure(TaskStore& tasks, const std::optional<std::string>& sessionId,
                           const SessionFailureKind& kind, Error failure);

}  // namespace orvane::desktop
