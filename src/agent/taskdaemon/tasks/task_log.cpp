#include "agent/taskdaemon/tasks/task_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/taskdaemon/tasks/tasks.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {

namespace fs = std::filesystem;

bool insideFolder(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative.is_absolute()) return false;
  const fs::path first = *relative.begin();
  return first != "..";
}

Result<std::string> readLogTail(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return fail(errorf("open task log: %w", Error::pathError("open", path.string(), errno)));
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) {
    return fail(errorf("stat task log: %w", Error::pathError("stat", path.string(), errno)));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = size > kTaskLogTailBytes ? size - kTaskLogTailBytes : 0;
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
    return fail(errorf("seek task log: %w", Error::pathError("seek", path.string(), errno)));
  }
  std::string body(kTaskLogTailBytes, '\0');
  std::size_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::read(fd.get(), body.data() + got, body.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errorf("read task log: %w", Error::pathError("read", path.string(), errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  body.resize(got);
  if (start == 0) return body;
  return std::string(kTaskLogTailNote) + body;
}

std::size_t loggerWriter::Write(std::string_view chunk) const {
  const std::string_view line = unicode::trimSpace(chunk);
  if (!line.empty()) logger_.info("local install output", {{"line", line}});
  return chunk.size();
}

Result<std::string> Tasks::taskLog(const std::string& id) {
  if (id.empty()) return fail("task id is required");
  const std::optional<Task> found = task(id);
  if (!found) return fail("task not found");
  if (found->logPath.empty()) return std::string();
  if (!insideFolder(stateDir_ / "logs", found->logPath)) return fail("task log path is invalid");
  return readLogTail(found->logPath);
}

}  // namespace orvane::taskdaemon
