#pragma once
// Running a piece of work on a thread of a chosen stack size.

#include <cstddef>
#include <functional>

#include "common/error.h"

namespace orvane::platform {

// Runs `work` on a new thread whose stack is `stackBytes` and waits for it.
// Fails, running nothing, when the thread cannot be created. `work` must
// not throw.
Status runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work);

}  // namespace orvane::platform
