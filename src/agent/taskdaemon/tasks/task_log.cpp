#include "agent/taskdaemon/tasks/task_log.h"

#include "agent/taskdaemon/tasks/tasks.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/files.h"

namespace orvane::taskdaemon {

namespace fs = std::filesystem;

bool insideFolder(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative.is_absolute()) return false;
  const fs::path first = *relative.begin();
  return first != "..";
}

Result<std::string> readLogTail(const fs::path& path) {
  auto tail = platform::readFileTail(path, kTaskLogTailBytes);
  if (!tail) {
    if (tail.error().isNotExist()) return std::string();
    // The failed step ("open", "stat", "seek", "read") names the failure.
    const std::string& message = tail.error().message();
    return fail(errorf("%s task log: %w", message.substr(0, message.find(' ')), tail.error()));
  }
  if (!tail->cut) return std::move(tail->data);
  return std::string(kTaskLogTailNote) + tail->data;
}

std::size_t LoggerWriter::write(std::string_view chunk) const {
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
