#pragma once
// Work that must be done once at start-up, after this desktop has become the
// only one of the user (so no other desktop's work is touched) and before
// the page can call any command; registered by the command families.

#include <functional>

namespace orvane::desktop {

// Adds a task; tasks run in the order added.
void addStartupTask(std::function<void()> task);

// Runs every task added so far, once (later calls run only newer tasks).
void runStartupTasks();

}  // namespace orvane::desktop
