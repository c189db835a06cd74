#pragma once
// Removal of old log files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace orvane::platform {

// Removes the files directly in `folder` whose name `matches` and whose
// modification time is more than `age` before `now`. Sub-folders are not
// entered, a link is judged by itself; every failure is ignored.
void removeOldFiles(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                    std::chrono::system_clock::duration age, const std::function<bool(std::string_view name)>& matches);

// Removes the files directly in `folder` whose name ends with ".log" in any
// letter case and whose modification time is more than 14 days before `now`.
void cleanupLogDirectory(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace orvane::platform
