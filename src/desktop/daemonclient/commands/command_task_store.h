#pragma once
// The task store a command family works with, from the command's context.

#include "common/error.h"
#include "desktop/commands/command_context.h"
#include "desktop/daemonclient/task_store.h"

namespace orvane::desktop {

// Every desktop registers one at start-up; only a test without one gets the
// error.
inline Result<TaskStore*> commandTaskStore(const CommandContext& context) {
  if (auto* store = context.state().tryGet<TaskStore>()) return store;
  return fail("后台服务状态不可用");
}

}  // namespace orvane::desktop
