#include "platform/log_retention.h"

#include <system_error>

#include "platform/files.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetention = 14 * 24h;

bool hasLogExtension(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'l' && (ext[2] | 0x20) == 'o' && (ext[3] | 0x20) == 'g';
}

}  // namespace

void removeOldFiles(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                    std::chrono::system_clock::duration age, const std::function<bool(std::string_view name)>& matches) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& path = it->path();
    if (!matches(path.filename().string())) continue;
    const auto status = fileStatus(path, false);
    if (!status || status->directory) continue;
    if (now - status->modified > age) removeFile(path);
  }
}

void cleanupLogDirectory(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  removeOldFiles(folder, now, kRetention, hasLogExtension);
}

}  // namespace orvane::platform
