#pragma once
// Removal of old log files.

#include <chrono>
#include <filesystem>

namespace orvane::platform {

// Removes the files directly in `folder` whose name ends with ".log" in any
// letter case and whose modification time is more than 14 days before `now`.
// Sub-folders are not entered; every failure is ignored.
void cleanupLogDirectory(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace orvane::platform
