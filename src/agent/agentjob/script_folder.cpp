#include "agent/agentjob/script_folder.h"

#include <system_error>

#include "platform/private_folder.h"

namespace orvane::agentjob {

Result<ScriptFolder> ScriptFolder::create(const std::filesystem::path& base, std::string_view prefix) {
  auto made = platform::makePrivateTempFolder(base, prefix);
  if (!made) return fail(made.error());
  return ScriptFolder(std::move(*made));
}

ScriptFolder::~ScriptFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvane::agentjob
