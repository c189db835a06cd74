#include "platform/log_retention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetention = 14 * 24h;

bool hasLogExtension(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'l' && (ext[2] | 0x20) == 'o' && (ext[3] | 0x20) == 'g';
}

std::chrono::system_clock::time_point modificationTime(const struct stat& info) {
  const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

}  // namespace

void cleanupLogDirectory(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& path = it->path();
    if (!hasLogExtension(path.filename().string())) continue;
    // The entry itself, not what a link points to.
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    if (now - modificationTime(info) > kRetention) ::unlink(path.c_str());
  }
}

}  // namespace orvane::platform
