#pragma once
// Writing an agent's configuration files as a published runtime
// configuration lists them: each file's path goes through the path policy,
// a file that is replaced or deleted is first copied beside itself
// ("<path>.backup-<nanoseconds>"), new content goes to a temporary file in
// the target's folder and then over the target in one rename, and every
// change is read back. The first failure ends the batch; earlier files stay
// as written.


#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/agentconfig/config_path_policy.h"
#include "desktop/records/argument_records.h"

namespace orvane::desktop {

// The permission bits a `mode` stands for (644 means octal 644); the
// refusal names the number as received.
Result<std::uint32_t> configFileMode(std::uint32_t mode);

// The file system calls a test may replace.
struct ConfigFileHooks {
  // rename(2) of the finished temporary file onto the target.
  std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Nanoseconds since the Unix epoch, for backup and temporary names.
  std::function<std::int64_t()> nanos;
};
ConfigFileHooks systemConfigFileHooks();

// Copies an existing file to "<path>.backup-<nanoseconds>" with its mode,
// owner and extended attributes (never over an existing file); nullopt when
// there is no file to copy.
Result<std::optional<std::filesystem::path>> backupConfigFile(const std::filesystem::path& path,
                                                              const ConfigFileHooks& hooks);

// The results, one object per file in order: backup, changed, logicalPath,
// operation, path, variables. A file that is rewritten keeps its mode, owner
// and extended attributes; a new file gets `mode` when the operation names
// one, else the mode the user's umask gives to open(…, 0666).
Result<json::Value> applyRuntimeConfigFiles(const std::vector<RuntimeConfigFileOperation>& files,
                                            const std::map<std::string, std::string>& variables,
                                            const std::vector<std::string>& allowedRoots,
                                            const PathEnvironment& environment = systemPathEnvironment(),
                                            const ConfigFileHooks& hooks = systemConfigFileHooks());

}  // namespace orvane::desktop
