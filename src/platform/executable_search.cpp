#include "platform/executable_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>

#include "common/gofmt.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return fail("exec: no command");
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (std::size_t start = 0; !searchPath.empty();) {
    const auto end = searchPath.find(kPathListSeparator, start);
    const std::string_view dir = searchPath.substr(start, end == std::string_view::npos ? end : end - start);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) {
      if (!candidate.starts_with('/'))
        return fail(sprintf("exec: %q: cannot run executable found relative to current directory", name));
      return candidate;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fail(sprintf("exec: %q: executable file not found in $PATH", name));
}

Result<std::string> lookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return lookPath(name, path != nullptr ? path : "");
}

std::vector<bool> programsOnPath(std::span<const std::string_view> names, std::string_view searchPath) {
  std::vector<bool> found(names.size(), false);
  std::size_t left = names.size();
  for (std::size_t start = 0; left > 0 && start <= searchPath.size();) {
    const auto end = searchPath.find(kPathListSeparator, start);
    const std::string dir(searchPath.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? searchPath.size() + 1 : end + 1;
    // lookPath refuses what it finds relative to the current folder.
    if (!dir.starts_with('/')) continue;
    const UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (found[i] || names[i].empty() || names[i].find('/') != std::string_view::npos) continue;
      const std::string name(names[i]);
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
          ::faccessat(folder.get(), name.c_str(), X_OK, 0) == 0) {
        found[i] = true;
        --left;
      }
    }
  }
  return found;
}

std::vector<bool> programsOnPath(std::span<const std::string_view> names) {
  const char* path = std::getenv("PATH");
  return programsOnPath(names, path != nullptr ? path : "");
}

std::vector<ProgramsOnPathCache::Stamp> ProgramsOnPathCache::stamps(std::string_view searchPath,
                                                                    std::int64_t& newestNs) {
  std::vector<Stamp> result;
  newestNs = -1;
  for (std::size_t start = 0; start <= searchPath.size();) {
    const auto end = searchPath.find(kPathListSeparator, start);
    const std::string dir(searchPath.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? searchPath.size() + 1 : end + 1;
    Stamp stamp;
    struct stat st {};
    if (dir.starts_with('/') && ::stat(dir.c_str(), &st) == 0) {
      stamp = {st.st_dev, st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
      newestNs = std::max(newestNs, stamp.modifiedNs);
    }
    result.push_back(stamp);
  }
  return result;
}

std::vector<bool> ProgramsOnPathCache::find(std::span<const std::string_view> names) {
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : "";
  // File stamps come from the kernel's coarse clock: read it before looking.
  timespec tick{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  const std::int64_t tickNs = std::int64_t{tick.tv_sec} * 1'000'000'000 + tick.tv_nsec;
  std::int64_t newestNs = -1;
  std::vector<Stamp> now = stamps(path, newestNs);

  const std::lock_guard lock(mu_);
  const auto age = std::chrono::steady_clock::now() - searchedAt_;
  if (valid_ && path == path_ && now == stamps_ && age < maxAge_ &&
      std::equal(names.begin(), names.end(), names_.begin(), names_.end())) {
    return found_;
  }
  std::vector<bool> found = programsOnPath(names, path);
  valid_ = newestNs < tickNs;
  path_ = path;
  names_.assign(names.begin(), names.end());
  stamps_ = std::move(now);
  found_ = found;
  searchedAt_ = std::chrono::steady_clock::now();
  return found;
}

}  // namespace orvane::platform
